// How the note-taker screen starts a call, as decisions apart from the screen: what to do next
// from what is known so far, and what a refused start or a session on the wrong client leads to.
import type { Blocked } from "../bridge";

/** What the screen knows when it opens; a fact left undefined has not been asked yet. */
export interface StartFacts {
  /** The CRM's sample book is on: the call stays on this PC. */
  sample: boolean;
  /** Inside the shell, where the note-taker can listen. */
  inShell: boolean;
  /** A call the shell still records (the page was reloaded) was taken back. */
  readopted?: boolean;
  /** A device permission that stops listening, or null when none does. */
  blocked?: Blocked | null;
  /** The cut-off call to resume (the `resume` parameter), if any. */
  resume?: string | null;
}

export type StartStep =
  | { kind: "sample" }
  | { kind: "not-here" }
  | { kind: "ask"; fact: "readopted" | "blocked" }
  | { kind: "live" }
  | { kind: "cant"; blocked: Blocked }
  | { kind: "resume"; sessionId: string }
  | { kind: "new" };

/** The next step of opening the screen: a sample call, a probe still to make, or where to go. */
export function decideStart(f: StartFacts): StartStep {
  if (f.sample) return { kind: "sample" };
  if (!f.inShell) return { kind: "not-here" };
  if (f.readopted === undefined) return { kind: "ask", fact: "readopted" };
  if (f.readopted) return { kind: "live" };
  if (f.blocked === undefined) return { kind: "ask", fact: "blocked" };
  if (f.blocked) return { kind: "cant", blocked: f.blocked };
  if (f.resume) return { kind: "resume", sessionId: f.resume };
  return { kind: "new" };
}

/** After the server refused a new session (status 0 is no connection), in round 0 or 1. */
export type AfterRefusal = "device-only" | "retry-new-key" | "error";

export function afterStartRefused(status: number, round: number): AfterRefusal {
  if (status === 404 || status === 0 || status >= 500) return "device-only";
  if (status === 409 && round === 0) return "retry-new-key";
  return "error";
}

/** A session the server opened, against the client the call was asked for. */
export type ClientCheck = "ok" | "restart" | "attach";

export function checkSessionClient(askedClientId: string | null, sessionClientId: string | null | undefined): ClientCheck {
  if (!askedClientId) return "ok";
  if (sessionClientId && sessionClientId !== askedClientId) return "restart";
  if (!sessionClientId) return "attach";
  return "ok";
}
