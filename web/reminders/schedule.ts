// When to remind the agent of a booked call: ten minutes before and at the time, each once, from
// the booked calls, the clock and what was already shown. No I/O here.

export const EARLY_MS = 10 * 60_000;
/** An "at the time" reminder still makes sense a little after the start (the program was just opened). */
export const LATE_MS = 5 * 60_000;
/** At most this many remembered reminders; older ones are dropped first. */
export const MAX_HANDLED = 200;

export type ReminderKind = "early" | "now";

export interface BookedCall {
  id: string;
  /** The lead or client the call is with, for the page the reminder opens. */
  personId: string;
  name: string;
  /** The call's start, ISO 8601. */
  at: string;
}

export interface DueReminder {
  key: string;
  kind: ReminderKind;
  call: BookedCall;
  atMs: number;
}

export interface ReminderPlan {
  /** Reminders to show now, earliest call first. */
  show: DueReminder[];
  /** Keys to remember as handled (shown now, or passed over because a later one covers them). */
  handle: string[];
  /** When to look again for the next due reminder; null when nothing is ahead. */
  wakeAt: number | null;
}

/** One key per call, its time and the kind: a moved call gets new keys, so it is reminded again. */
export function reminderKey(callId: string, atMs: number, kind: ReminderKind): string {
  return `${callId}|${atMs}|${kind}`;
}

function keyTime(key: string): number | null {
  const parts = key.split("|");
  if (parts.length !== 3) return null;
  const t = Number(parts[1]);
  return Number.isFinite(t) ? t : null;
}

export function planReminders(calls: readonly BookedCall[], now: number, handled: ReadonlySet<string>): ReminderPlan {
  const show: DueReminder[] = [];
  const handle: string[] = [];
  let wakeAt: number | null = null;
  const wake = (t: number) => {
    if (wakeAt === null || t < wakeAt) wakeAt = t;
  };
  const seen = new Set<string>();
  for (const call of calls) {
    const atMs = Date.parse(call.at);
    if (!Number.isFinite(atMs) || seen.has(call.id)) continue;
    seen.add(call.id);
    const early = reminderKey(call.id, atMs, "early");
    const onTime = reminderKey(call.id, atMs, "now");
    if (now >= atMs + LATE_MS) continue; // long past: nothing to say any more
    if (now >= atMs) {
      // At (or just after) the time, one reminder; the early one is covered by it.
      if (!handled.has(onTime)) {
        show.push({ key: onTime, kind: "now", call, atMs });
        handle.push(onTime);
        if (!handled.has(early)) handle.push(early);
      }
      continue;
    }
    if (now >= atMs - EARLY_MS) {
      if (!handled.has(early)) {
        show.push({ key: early, kind: "early", call, atMs });
        handle.push(early);
      }
    } else if (!handled.has(early)) {
      wake(atMs - EARLY_MS);
    }
    if (!handled.has(onTime)) wake(atMs);
  }
  show.sort((a, b) => a.atMs - b.atMs);
  return { show, handle, wakeAt };
}

/** The handled keys worth keeping: those of calls not long past, newest last, at most MAX_HANDLED. */
export function pruneHandled(keys: Iterable<string>, now: number): string[] {
  const kept: { key: string; t: number }[] = [];
  const seen = new Set<string>();
  for (const key of keys) {
    const t = keyTime(key);
    if (t === null || seen.has(key) || now >= t + LATE_MS) continue;
    seen.add(key);
    kept.push({ key, t });
  }
  kept.sort((a, b) => a.t - b.t);
  return kept.slice(-MAX_HANDLED).map((k) => k.key);
}

/** Reads the stored handled list; anything malformed or oversized reads as empty. */
export function parseHandled(raw: string | null): string[] {
  if (!raw || raw.length > 64_000) return [];
  try {
    const v: unknown = JSON.parse(raw);
    if (!Array.isArray(v)) return [];
    return v.filter((k): k is string => typeof k === "string" && k.length <= 300).slice(0, MAX_HANDLED * 2);
  } catch {
    return [];
  }
}

/** The reminder's text, with the time already in the agent's zone. */
export function reminderText(name: string, time: string): string {
  return `Call with ${name} at ${time}`;
}
