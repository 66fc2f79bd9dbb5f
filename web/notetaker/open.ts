// Opening the note-taker from anywhere (a signal's "call this client", a link the shell hands
// over, the "Start listening" control), and the listening indicator the frame shows.
import { MAC_LISTENS, macFront } from "../bridge";
import { getLiveCall, liveScreenAttached, subscribeLiveCall } from "./live-call";

export { cleanParams, type NotetakerParams } from "./params";
import { cleanParams, type NotetakerParams } from "./params";

type Navigate = (to: string, search: NotetakerParams) => void;
let navigator: Navigate | null = null;

/** The frame hands over how to change routes. */
export function setNotetakerNavigator(fn: Navigate | null): void {
  navigator = fn;
}

export function openNotetaker(params: Record<string, unknown> = {}): void {
  const p = cleanParams(params);
  if (MAC_LISTENS && liveScreenAttached() && !p.file) {
    void macFront();
    navigator?.("/notetaker", {});
    return;
  }
  navigator?.("/notetaker", p);
}

export type ListeningPhase = "idle" | "opening" | "live";

export interface ListeningState {
  phase: ListeningPhase;
  startedAt: number | null;
  paused: boolean;
  starting: boolean;
}

let listening: { owner: string | null; state: ListeningState } = {
  owner: null,
  state: { phase: "idle", startedAt: null, paused: false, starting: false },
};
const listeners = new Set<(s: ListeningState) => void>();

export function publishListening(owner: string | null, state: ListeningState): void {
  listening = { owner, state };
  for (const fn of [...listeners]) fn(state);
}

/** A screen going away gives the control back: "Start listening" is never left disabled. */
export function releaseListening(owner: string): void {
  if (listening.owner !== owner) return;
  const c = getLiveCall();
  if (c) {
    publishListening("live-call", { phase: "live", startedAt: c.startedAt, paused: c.pausedAt !== null, starting: c.state !== "listening" && c.state !== "paused" });
  } else {
    publishListening(null, { phase: "idle", startedAt: null, paused: false, starting: false });
  }
}

export function subscribeListening(fn: (s: ListeningState) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export const readListening = () => listening.state;

// The live call drives the indicator while it runs.
subscribeLiveCall((c) => {
  if (c) {
    publishListening("live-call", {
      phase: "live",
      startedAt: c.startedAt,
      paused: c.pausedAt !== null,
      starting: c.state !== "listening" && c.state !== "paused",
    });
  } else if (listening.owner === "live-call") {
    publishListening(null, { phase: "idle", startedAt: null, paused: false, starting: false });
  }
});

/** "Start listening": show the running call, or open the note-taker asking who the call is with. */
export function startListening(): void {
  const s = readListening();
  if (s.phase === "opening") return;
  if (getLiveCall()) {
    openNotetaker({});
    return;
  }
  openNotetaker({ ask: "1" });
}
