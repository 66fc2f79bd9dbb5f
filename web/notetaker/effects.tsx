// What the note-taker does around every screen while a member is signed in: cut-off recovery and
// re-adopting a running call when the frame opens and when the network comes back, the message
// that recovery leaves (its card goes to the shell's call panel), the panel's actions, and the "Start listening" control of the header.
import { useLocation, useNavigate } from "@tanstack/react-router";
import { useEffect, useState, useSyncExternalStore } from "react";
import { IN_SHELL, onMacAudio } from "../bridge";
import { adoptOptions } from "./adopt-options";
import { logLiveEvent } from "./live-call";
import { useNotetakerEnv } from "./env";
import { readListening, setNotetakerNavigator, startListening, subscribeListening } from "./open";
import { listenPanelActions, showCutOffCard } from "./panel-actions";
import { readoptRunningCall, recoverCutOffCalls } from "./recovery";
import { resendPending } from "./save";
import "./notetaker.css";

export function NotetakerEffects() {
  const env = useNotetakerEnv();
  const navigate = useNavigate();
  const [message, setMessage] = useState<string | null>(null);

  const path = useLocation({ select: (l) => l.pathname });
  useEffect(() => logLiveEvent("page", { path }), [path]);

  useEffect(() => {
    setNotetakerNavigator((to, search) => void navigate({ to, search: search as never }));
    return () => setNotetakerNavigator(null);
  }, [navigate]);

  // Notes this person left unsent (a sign-out, a lost connection) go as soon as they are signed in.
  useEffect(() => {
    if (env.userId === "anon") return;
    void resendPending(env.api, env.userId).catch(() => {});
  }, [env.api, env.userId]);

  useEffect(() => {
    if (!IN_SHELL || env.userId === "anon") return;
    let live = true;
    const run = async () => {
      try {
        await readoptRunningCall(adoptOptions(env));
        const r = await recoverCutOffCalls(env.api, env.userId);
        if (!live) return;
        if (r.message) setMessage(r.message);
        // Inside the shell the card is the call panel's.
        if (r.card) showCutOffCard(r.card);
      } catch {
        // tried again when the network comes back
      }
    };
    void run();
    const online = () => void run();
    window.addEventListener("online", online);
    const stop = onMacAudio((ev) => {
      if (ev.type === "network" && ev.online === true) void run();
      if (ev.type === "window" && ev.action === "close_blocked") logLiveEvent("close_blocked");
      if (ev.type === "panel" && ev.action === "cut-off-resume" && typeof ev.sessionId === "string")
        void navigate({ to: "/notetaker", search: { resume: ev.sessionId } as never });
    });
    const panel = listenPanelActions({ api: env.api, userId: env.userId });
    return () => {
      live = false;
      window.removeEventListener("online", online);
      stop();
      panel();
    };
  }, [env, navigate]);

  if (!message) return null;
  return (
    <aside className="nt-toast" aria-live="polite">
      <p>
        {message}{" "}
        <button type="button" className="kiv-button link" onClick={() => setMessage(null)}>
          OK
        </button>
      </p>
    </aside>
  );
}

/** The header's "Start listening" control; shows the running call's state instead while one runs. */
export function ListeningControl() {
  const state = useSyncExternalStore(subscribeListening, readListening, readListening);
  const label = state.phase === "live" ? (state.paused ? "Paused" : state.starting ? "Starting" : "Listening") : "Start listening";
  return (
    <button type="button" className={`kiv-tab nt-listen ${state.phase}`} onClick={startListening} disabled={state.phase === "opening"}>
      {state.phase === "live" && <span className={`nt-dot ${state.paused ? "paused" : "rec"}`} />}
      {label}
    </button>
  );
}
