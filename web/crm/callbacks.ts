// "Call later": the times offered (later today, tomorrow morning, a chosen day), all in the
// agent's own clock, and which call-backs are due.
import type { Callback } from "./types";

const HOUR = 3_600_000;
/** A call-back on a chosen day, or tomorrow, comes at this hour of the agent's morning. */
export const MORNING_HOUR = 9;
/** "Later today" is offered only when three hours from now is still before this hour. */
export const LAST_CALL_HOUR = 20;

export interface CallLaterChoice {
  key: "today" | "tomorrow";
  at: Date;
}

/** Later today (three hours on, on the hour) while the day allows, and tomorrow morning. */
export function callLaterChoices(now: Date): CallLaterChoice[] {
  const out: CallLaterChoice[] = [];
  const later = new Date(now.getTime() + 3 * HOUR);
  later.setMinutes(0, 0, 0);
  if (later.getTime() < now.getTime() + 2 * HOUR) later.setTime(later.getTime() + HOUR);
  if (later.getDate() === now.getDate() && later.getHours() < LAST_CALL_HOUR) out.push({ key: "today", at: later });
  const tomorrow = new Date(now);
  tomorrow.setDate(now.getDate() + 1);
  tomorrow.setHours(MORNING_HOUR, 0, 0, 0);
  out.push({ key: "tomorrow", at: tomorrow });
  return out;
}

/** The morning of a chosen day ("YYYY-MM-DD"), or null when it is not a day after today. */
export function morningOf(day: string, now: Date): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const at = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), MORNING_HOUR, 0, 0, 0);
  if (at.getMonth() !== Number(m[2]) - 1 || at.getTime() <= now.getTime()) return null;
  if (at.getTime() > now.getTime() + 365 * 24 * HOUR) return null;
  return at;
}

/** Call-backs due now (soonest first) and those still waiting. */
export function splitCallbacks(list: readonly Callback[], now: number): { due: Callback[]; waiting: Callback[] } {
  const sorted = [...list].sort((a, b) => a.followUpAt.localeCompare(b.followUpAt));
  return {
    due: sorted.filter((c) => Date.parse(c.followUpAt) <= now),
    waiting: sorted.filter((c) => Date.parse(c.followUpAt) > now),
  };
}
