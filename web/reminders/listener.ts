// The meeting-reminder listener: reads the member's booked calls now and then, shows what the
// schedule says is due through the page's notifications, and stops (with nothing left to fire) at
// sign-out.
import { parseHandled, planReminders, pruneHandled, reminderText, type BookedCall, type DueReminder } from "./schedule";

export const ASKED_KEY = "kiv.reminders.asked";
export const HANDLED_KEY = "kiv.reminders.handled";
/** How often the booked calls are read again, so a moved or cancelled call is followed. */
export const REFRESH_MS = 60_000;

export interface ShownNotice {
  close(): void;
}

export interface ReminderIO {
  loadCalls(): Promise<BookedCall[]>;
  now(): number;
  /** The time of a call as the agent reads it (their zone). */
  timeOf(iso: string): string;
  /** Whether notifications can be shown now (allowed); until then nothing is used up. */
  canNotify(): boolean;
  show(text: string, tag: string, onClick: () => void): ShownNotice | null;
  open(call: BookedCall): void;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
}

const running = new Set<() => void>();

/** Ends every running listener and closes what it showed (sign-out). */
export function cancelMeetingReminders(): void {
  for (const stop of [...running]) stop();
}

function readHandled(io: ReminderIO): string[] {
  try {
    return parseHandled(io.storage?.getItem(HANDLED_KEY) ?? null);
  } catch {
    return [];
  }
}

function writeHandled(io: ReminderIO, keys: string[]) {
  try {
    io.storage?.setItem(HANDLED_KEY, JSON.stringify(keys));
  } catch {
    // storage that cannot be written: reminders still show, a restart may repeat one
  }
}

export interface ReminderListener {
  stop(): void;
  /** Reads the booked calls again at once (the window came back to the front). */
  refresh(): void;
}

/** `firstReadAfterMs`: how long after the start the calls are first read (start-up traffic first). */
export function startReminderListener(io: ReminderIO, firstReadAfterMs = 0): ReminderListener {
  let stopped = false;
  let calls: BookedCall[] = [];
  let loadedAt = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const shown = new Map<string, { callKey: string; notice: ShownNotice }>();

  const callKey = (c: BookedCall) => `${c.id}|${Date.parse(c.at)}`;

  const show = (r: DueReminder) => {
    const text = reminderText(r.call.name, io.timeOf(r.call.at));
    const notice = io.show(text, r.key, () => {
      if (!stopped) io.open(r.call);
    });
    if (notice) shown.set(r.key, { callKey: callKey(r.call), notice });
  };

  const tick = () => {
    if (stopped) return;
    clearTimeout(timer);
    const now = io.now();
    // A notice of a call that moved or was cancelled is out of date.
    const current = new Set(calls.map(callKey));
    for (const [key, s] of shown) {
      if (!current.has(s.callKey)) {
        s.notice.close();
        shown.delete(key);
      }
    }
    const handled = new Set(readHandled(io));
    const plan = planReminders(calls, now, handled);
    // Not allowed (yet): keep the due ones for when it is, rather than passing them over unseen.
    const allowed = io.canNotify();
    const due = allowed ? plan.show : [];
    const used = allowed ? plan.handle : [];
    if (used.length > 0 || handled.size > 0) {
      for (const k of used) handled.add(k);
      // Remembered before showing, so a crash in between never shows it twice.
      writeHandled(io, pruneHandled(handled, now));
    }
    for (const r of due) show(r);
    const next = Math.min(plan.wakeAt ?? Infinity, loadedAt + REFRESH_MS);
    timer = setTimeout(wake, Math.max(250, Math.min(next - now, REFRESH_MS)));
  };

  let loads = 0;
  const load = async () => {
    const gen = ++loads;
    try {
      const fresh = await io.loadCalls();
      if (stopped || gen !== loads) return; // a newer read is on its way
      calls = fresh;
    } catch {
      if (stopped || gen !== loads) return;
      // keep the calls read last; the next read may work
    }
    loadedAt = io.now();
    tick();
  };

  const wake = () => {
    if (stopped) return;
    if (io.now() >= loadedAt + REFRESH_MS) void load();
    else tick();
  };

  const stop = () => {
    stopped = true;
    clearTimeout(timer);
    for (const s of shown.values()) s.notice.close();
    shown.clear();
    running.delete(stop);
  };
  running.add(stop);
  timer = setTimeout(() => void load(), firstReadAfterMs);
  return {
    stop,
    refresh: () => {
      if (!stopped) void load();
    },
  };
}

/**
 * Asks the browser for notification permission once ever on this device; later answers are the
 * user's own. Inside the program the program itself answers (nobody is asked), and it forgets the
 * answer between runs, so there it is asked at each start.
 */
export async function askPermissionOnce(storage: Pick<Storage, "getItem" | "setItem"> | null, inProgram = false): Promise<void> {
  if (typeof Notification === "undefined" || Notification.permission !== "default") return;
  if (!inProgram) {
    try {
      if (storage?.getItem(ASKED_KEY)) return;
      storage?.setItem(ASKED_KEY, "1");
    } catch {
      return;
    }
  }
  try {
    await Notification.requestPermission();
  } catch {
    // a refused or failed question leaves reminders off
  }
}

export function pageCanNotify(): boolean {
  return typeof Notification !== "undefined" && Notification.permission === "granted";
}

/** Shows one notification through the page's Notification API, when allowed. */
export function showPageNotification(text: string, tag: string, onClick: () => void): ShownNotice | null {
  if (typeof Notification === "undefined" || Notification.permission !== "granted") return null;
  try {
    const n = new Notification(text, { tag });
    n.onclick = () => {
      window.focus();
      n.close();
      onClick();
    };
    return n;
  } catch {
    return null;
  }
}
