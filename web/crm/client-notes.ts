// How a client's call notes are listed: newest first, each with the call's date and length.
import type { ClientNote } from "./types";

export function newestFirst(notes: ClientNote[]): ClientNote[] {
  return [...notes].sort((a, b) => (Date.parse(b.at) || 0) - (Date.parse(a.at) || 0));
}

/** "12 min", "1 h 5 min", "under a minute"; null when the length is unknown. */
export function callLength(ms: number | null | undefined): string | null {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return null;
  const min = Math.round(ms / 60000);
  if (min < 1) return "under a minute";
  if (min < 60) return `${min} min`;
  const rest = min % 60;
  return rest ? `${Math.floor(min / 60)} h ${rest} min` : `${Math.floor(min / 60)} h`;
}

/** The line above a note: date, length and outcome, the parts that are known. */
export function noteMeta(n: ClientNote, when: (iso: string) => string): string {
  return [when(n.at), callLength(n.durationMs), n.outcome ? `Outcome: ${n.outcome}` : null].filter(Boolean).join(" · ");
}
