import { Link, useNavigate } from "@tanstack/react-router";
import { useEffect, type ReactNode } from "react";
import { DRAG, useTrafficRoom } from "../bridge";
import type { View } from "../crm/workspace";
import { ListeningControl } from "../notetaker/effects";

const TABS: Record<View, { to: string; label: string }[]> = {
  setter: [
    { to: "/home", label: "Signals" },
    { to: "/new", label: "Schedule" },
    { to: "/deals", label: "Deals" },
    { to: "/contacts", label: "Contacts" },
  ],
  advisor: [
    { to: "/today", label: "Today" },
    { to: "/my-leads", label: "Leads" },
    { to: "/calendar", label: "Calendar" },
  ],
};

import { ESCAPE_EVENT } from "./escape";

export { ESCAPE_EVENT };

/** The desktop frame of the setter and advisor views: header, tabs and the way to Settings. */
export function KivDesktopShell({
  view,
  views,
  onSwitchView,
  children,
}: {
  view: View;
  views: View[];
  onSwitchView: (view: View) => void;
  children: ReactNode;
}) {
  const navigate = useNavigate();
  const trafficRoom = useTrafficRoom();
  const tabs = TABS[view];

  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (ev.altKey) return;
      if (ev.key === "Escape") {
        window.dispatchEvent(new CustomEvent(ESCAPE_EVENT));
        return;
      }
      if (!(ev.ctrlKey || ev.metaKey)) return;
      const n = Number.parseInt(ev.key, 10);
      if (!Number.isInteger(n) || n < 1 || n > tabs.length) return;
      ev.preventDefault();
      void navigate({ to: tabs[n - 1].to });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [navigate, tabs]);

  return (
    <div className="kiv-desk">
      <header className="kiv-desk-header" {...DRAG} style={{ paddingLeft: 16 + trafficRoom }}>
        <span className="kiv-wordmark small">Kiv</span>
        <nav className="kiv-tabs" aria-label="Main">
          {tabs.map((t) => (
            <Link key={t.to} to={t.to} className="kiv-tab" activeProps={{ className: "kiv-tab active" }}>
              {t.label}
            </Link>
          ))}
        </nav>
        <nav className="kiv-tabs end" aria-label="More">
          <ListeningControl />
          <Link to="/kiv-call-notes" className="kiv-tab">
            Call notes
          </Link>
          <Link to="/kiv-refer" className="kiv-tab">
            Refer
          </Link>
          {view === "advisor" && (
            <>
              <Link to="/ask-vela" className="kiv-tab" activeProps={{ className: "kiv-tab active" }}>
                Assistant
              </Link>
              <Link to="/notifications" className="kiv-tab" activeProps={{ className: "kiv-tab active" }}>
                Messages
              </Link>
            </>
          )}
          <Link to="/kiv-settings" className="kiv-tab">
            Settings
          </Link>
          {views.length > 1 && (
            <button
              type="button"
              className="kiv-tab kiv-view-switch"
              onClick={() => onSwitchView(view === "setter" ? "advisor" : "setter")}
            >
              {view === "setter" ? "Advisor view" : "Setter view"}
            </button>
          )}
        </nav>
      </header>
      <div className="kiv-desk-content">{children}</div>
    </div>
  );
}
