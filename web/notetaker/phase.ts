// The phases of the note-taker screen and how events move it between them, apart from React.
//
//   who ─► starting ─► notice ─► live ─► client | outcome | saving ─► saved | save-error
//              │          (resuming ─► live)        (file ─► saving ─► saved | save-error)
//              └► cant | start-error | follower | joined
// A cut-off of the engine ("blocked") ends a live or starting call at "cant"; every failure to
// start says why at "start-error"; "restart" goes back to starting from wherever the screen is.
import type { Blocked } from "../bridge";

export type Phase =
  | "who" | "starting" | "cant" | "start-error" | "follower" | "joined" | "notice" | "live"
  | "client" | "outcome" | "saving" | "saved" | "save-error" | "resuming" | "file";

export interface ScreenState {
  phase: Phase;
  /** The line the screen shows (a reason, a saved line, recovery's news). */
  message: string | null;
  /** What stops listening, at "cant". */
  blocked: { kind: Blocked | "model"; detail: string } | null;
}

export type PhaseEvent =
  | { type: "restart" }
  | { type: "ask-who" }
  | { type: "opened"; to: "notice" | "follower" | "resuming" | "live" | "joined" }
  | { type: "start-failed"; message: string }
  | { type: "blocked"; kind: Blocked | "model"; detail: string }
  | { type: "stopped"; asking: "client" | "outcome" }
  | { type: "saving" }
  | { type: "saved"; ok: boolean; message: string }
  | { type: "file" }
  | { type: "say"; message: string | null };

export function initialScreen(live: boolean, ask: boolean): ScreenState {
  return { phase: live ? "live" : ask ? "who" : "starting", message: null, blocked: null };
}

export function phaseReducer(s: ScreenState, e: PhaseEvent): ScreenState {
  switch (e.type) {
    case "restart":
      return { phase: "starting", message: null, blocked: null };
    case "ask-who":
      return { phase: "who", message: null, blocked: null };
    case "opened":
      return { ...s, phase: e.to, blocked: null };
    case "start-failed":
      return { ...s, phase: "start-error", message: e.message };
    case "blocked":
      return { ...s, phase: "cant", blocked: { kind: e.kind, detail: e.detail } };
    case "stopped":
      return { ...s, phase: e.asking };
    case "saving":
      return { ...s, phase: "saving" };
    case "saved":
      return { ...s, phase: e.ok ? "saved" : "save-error", message: e.message };
    case "file":
      return { ...s, phase: "file" };
    case "say":
      return { ...s, message: e.message };
  }
}

/** What the header's "Start listening" shows while this screen is open. */
export function listeningPhase(phase: Phase): "live" | "opening" | "idle" {
  if (phase === "live") return "live";
  return phase === "starting" || phase === "notice" || phase === "who" ? "opening" : "idle";
}
