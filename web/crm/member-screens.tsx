// Smaller screens every member reaches: referrals, what you sell, resources, profile, appearance
// shortcut and the account page; and the setter's call hand-over.
import { Link, useNavigate } from "@tanstack/react-router";
import { useEffect, useState } from "react";
import { useSession } from "../auth/session";
import { useWorkspace } from "../frame/workspace-provider";
import { openNotetaker } from "./call-handover";
import { refresh, useLoad } from "./load";
import { Loaded, Screen, useAction } from "./ui";
import { PRODUCTS } from "./products";
import { useCrm } from "./use-crm";

export const REFER_SEEN_KEY = "kiv.refer.seen";

export function ReferScreen() {
  const crm = useCrm();
  const refer = useLoad("refer", () => crm.refer());
  useEffect(() => {
    try {
      localStorage.setItem(REFER_SEEN_KEY, "1");
    } catch {
      // nothing depends on it beyond the reminder
    }
  }, []);
  const [copied, setCopied] = useState(false);
  return (
    <Screen title="Refer an agent" sub="Know an agent who would like a day like this? Give them your code." narrow>
      <Loaded state={refer} loadingText="Loading your code…">
        {(r) => (
          <div className="crm-panel">
            <p className="crm-muted">Your referral code</p>
            <p style={{ fontSize: 28, fontWeight: 700, letterSpacing: 2, margin: "4px 0 12px" }}>{r.code}</p>
            <button
              type="button"
              className="kiv-button secondary"
              onClick={() => void navigator.clipboard?.writeText(r.code).then(() => setCopied(true), () => setCopied(false))}
            >
              {copied ? "Copied" : "Copy the code"}
            </button>
            <dl className="crm-dl" style={{ marginTop: 16 }}>
              <dt>Invited</dt>
              <dd>{r.invited}</dd>
              <dt>Joined</dt>
              <dd>{r.joined}</dd>
            </dl>
          </div>
        )}
      </Loaded>
    </Screen>
  );
}

export function WhatDoYouSellScreen() {
  const crm = useCrm();
  const navigate = useNavigate();
  const current = useLoad("onboarding", () => crm.onboarding());
  const [picked, setPicked] = useState<string[] | null>(null);
  const chosen = picked ?? (current.status === "ready" ? (current.data.products ?? []) : []);
  const save = useAction(async () => {
    await crm.saveOnboarding({ products: chosen });
    refresh("onboarding");
    if (window.history.length > 1) window.history.back();
    else void navigate({ to: "/home" });
  });
  return (
    <Screen title="What do you sell?" sub="Kiv shows the signals and call guides that fit what you sell." narrow>
      <Loaded state={current} loadingText="Loading…">
        {() => (
          <>
            <div className="crm-choices" role="group" aria-label="Products">
              {PRODUCTS.map((p) => (
                <button
                  key={p.key}
                  type="button"
                  aria-pressed={chosen.includes(p.key)}
                  onClick={() => setPicked(chosen.includes(p.key) ? chosen.filter((k) => k !== p.key) : [...chosen, p.key])}
                >
                  {p.label}
                </button>
              ))}
            </div>
            {save.error && (
              <p className="kiv-error" role="alert">
                {save.error}
              </p>
            )}
            <div className="crm-buttons">
              <button type="button" className="kiv-button" disabled={save.busy || chosen.length === 0} onClick={() => void save.run()}>
                Save
              </button>
            </div>
          </>
        )}
      </Loaded>
    </Screen>
  );
}

export function ResourcesScreen() {
  return (
    <Screen title="Resources" narrow>
      <div className="crm-panel">
        <h2>Scripts and guides</h2>
        <p className="crm-muted">Coming soon: call scripts, objection guides and product one-pagers, in one place.</p>
      </div>
    </Screen>
  );
}

export function ProfileScreen() {
  const { session } = useSession();
  const { state } = useWorkspace();
  const ws = state.status === "ready" ? state.workspace : null;
  const meta = (session?.user?.user_metadata ?? {}) as Record<string, unknown>;
  const name = (typeof meta.full_name === "string" && meta.full_name) || ws?.name || "—";
  return (
    <Screen title="Profile" narrow>
      <div className="crm-panel">
        <dl className="crm-dl">
          <dt>Name</dt>
          <dd>{name}</dd>
          <dt>Email</dt>
          <dd>{session?.user?.email ?? "—"}</dd>
          <dt>Workspace</dt>
          <dd>{ws?.agencyName ?? "—"}</dd>
          <dt>Role</dt>
          <dd>{ws?.role ? ws.role[0].toUpperCase() + ws.role.slice(1) : "—"}</dd>
        </dl>
      </div>
      <p>
        <Link to="/kiv-settings">Settings</Link>
      </p>
    </Screen>
  );
}

export function CustomizeScreen() {
  return (
    <Screen title="Customize" narrow>
      <p>
        Appearance, call language and coach prompts are in <Link to="/kiv-settings">Settings</Link>.
      </p>
    </Screen>
  );
}

export function AccountScreen() {
  return (
    <Screen title="Account" narrow>
      <p>
        Your profile is on <Link to="/kiv-profile">Profile</Link>. To sign out or ask to delete the account, open{" "}
        <Link to="/kiv-settings">Settings</Link>.
      </p>
    </Screen>
  );
}

/** Calling a signal's client on the desktop happens in the note-taker: hand over at once. */
export function SetterCallScreen({ clientId, signalId }: { clientId?: string; signalId?: string }) {
  useEffect(() => {
    openNotetaker({ clientId, signalId });
  }, [clientId, signalId]);
  return <Screen title="Starting the call…">{null}</Screen>;
}
