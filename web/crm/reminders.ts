// Reminders of booked calls: one 10 minutes before and one at the time, each raised once even
// across restarts (the handled keys are kept on the device), moved when the call moves (the key
// names the time), and none for a call long past.
import { agentZone, formatTime } from "./times";

export const REMINDERS_ASKED_KEY = "kiv.reminders.asked";
export const REMINDERS_HANDLED_KEY = "kiv.reminders.handled";
export const REMIND_BEFORE_MS = 10 * 60_000;
/** A reminder whose moment passed longer ago than this (the PC was asleep, the program closed) is dropped. */
export const STALE_MS = 5 * 60_000;
/** At most this many handled keys are kept; the oldest go first. */
export const MAX_HANDLED = 500;

export interface BookedCall {
  id: string;
  at: string;
  name: string;
  /**
   * Where a click on the reminder leads: the advisor's lead, or for a call-back the client's page
   * (its signal is open again only once due, and the page offers the call either way).
   */
  leadId: string | null;
  clientId?: string;
}

export interface Reminder {
  key: string;
  call: BookedCall;
  kind: "soon" | "now";
  fireAt: number;
  text: string;
}

/** "Call with Ada Lane at 3:00 PM", in the agent's zone. */
export function reminderText(call: BookedCall, zone: string = agentZone()): string {
  return `Call with ${call.name} at ${formatTime(call.at, zone)}`;
}

export function remindersFor(calls: readonly BookedCall[], zone: string = agentZone()): Reminder[] {
  return calls.flatMap((call) => {
    const at = Date.parse(call.at);
    if (Number.isNaN(at)) return [];
    const text = reminderText(call, zone);
    return [
      { key: `${call.id}@${call.at}:soon`, call, kind: "soon" as const, fireAt: at - REMIND_BEFORE_MS, text },
      { key: `${call.id}@${call.at}:now`, call, kind: "now" as const, fireAt: at, text },
    ];
  });
}

/** What to raise now: due, not stale, not handled; for one call only the latest of its two. */
export function dueReminders(reminders: readonly Reminder[], handled: ReadonlySet<string>, now: number): Reminder[] {
  const due = reminders.filter((r) => r.fireAt <= now && now - r.fireAt <= STALE_MS && !handled.has(r.key));
  const latest = new Map<string, Reminder>();
  for (const r of due) if (!latest.has(r.call.id) || latest.get(r.call.id)!.fireAt < r.fireAt) latest.set(r.call.id, r);
  return [...latest.values()].sort((a, b) => a.fireAt - b.fireAt);
}

/** Milliseconds until the next reminder not yet handled, or null when none is ahead. */
export function nextWake(reminders: readonly Reminder[], handled: ReadonlySet<string>, now: number): number | null {
  const ahead = reminders.filter((r) => r.fireAt > now && !handled.has(r.key)).map((r) => r.fireAt - now);
  return ahead.length ? Math.min(...ahead) : null;
}

/** The handled keys to keep: the raised ones appended, the list bounded. */
export function withHandled(handled: readonly string[], raised: readonly Reminder[]): string[] {
  const all = [...handled.filter((k) => !raised.some((r) => r.key === k)), ...raised.map((r) => r.key)];
  return all.slice(Math.max(0, all.length - MAX_HANDLED));
}

export function readHandled(storage: Pick<Storage, "getItem">): string[] {
  try {
    const v = JSON.parse(storage.getItem(REMINDERS_HANDLED_KEY) ?? "[]") as unknown;
    return Array.isArray(v) ? v.filter((k): k is string => typeof k === "string").slice(-MAX_HANDLED) : [];
  } catch {
    return [];
  }
}
