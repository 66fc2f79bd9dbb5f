// The reminder listener: while a member is signed in, it reads the booked calls (advisors) and the
// call-backs (setters) of the next day and raises a desktop notification 10 minutes before each
// and at its time. Signing
// out unmounts it, which cancels every timer. Clicking a reminder opens the lead, or the client of a
// call-back, with Call ready.
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef } from "react";
import {
  REMINDERS_ASKED_KEY, REMINDERS_HANDLED_KEY, STALE_MS, dueReminders, nextWake, readHandled, remindersFor, withHandled,
  type BookedCall,
} from "./reminders";
import { useCrm } from "./use-crm";

const RELOAD_MS = 5 * 60_000;
const MAX_SLEEP_MS = 60_000;
/**
 * The first read waits for the page's own start: reading at once renews the session's token in
 * the middle of sign-in, and a window closed during that renewal leaves a used token behind.
 */
const FIRST_READ_MS = 3000;

/**
 * `takesCalls`: the member runs booked calls (advisor or admin); `setsCalls`: the member works
 * signals, whose call-backs are reminded at their time too.
 */
export function ReminderListener({ takesCalls, setsCalls = false }: { takesCalls: boolean; setsCalls?: boolean }) {
  const crm = useCrm();
  const navigate = useNavigate();
  // The listener reads the latest data source without starting again: a renewed token makes a new
  // source, and a restart reads the calls at once, which renews the token again, round and round.
  const latest = useRef({ crm, navigate });
  latest.current = { crm, navigate };
  const { owner, sample } = crm;
  useEffect(() => {
    if ((!takesCalls && !setsCalls) || sample || typeof Notification === "undefined") return;
    let stopped = false;
    let calls: BookedCall[] = [];
    let tickTimer: ReturnType<typeof setTimeout> | undefined;
    let loadTimer: ReturnType<typeof setTimeout> | undefined;

    const raise = (text: string, key: string, call: BookedCall) => {
      if (Notification.permission !== "granted") return;
      const n = new Notification(text, { tag: key, body: "Open Kiv to call." });
      n.onclick = () => {
        window.focus();
        if (call.leadId) void latest.current.navigate({ to: "/lead/$id", params: { id: call.leadId }, search: { call: true } });
        else if (call.clientId) void latest.current.navigate({ to: "/client/$id", params: { id: call.clientId } });
      };
    };
    const tick = () => {
      if (stopped) return;
      clearTimeout(tickTimer);
      const reminders = remindersFor(calls);
      const handled = readHandled(localStorage);
      const due = dueReminders(reminders, new Set(handled), Date.now());
      // Not allowed (yet): the due ones wait for the answer rather than being used up unseen.
      if (due.length && Notification.permission === "granted") {
        // Marked before raising: a restart in between never raises one twice.
        localStorage.setItem(REMINDERS_HANDLED_KEY, JSON.stringify(withHandled(handled, due)));
        for (const r of due) raise(r.text, r.key, r.call);
      }
      const wake = nextWake(reminders, new Set(readHandled(localStorage)), Date.now());
      tickTimer = setTimeout(tick, Math.min(wake ?? MAX_SLEEP_MS, MAX_SLEEP_MS));
    };
    const load = async () => {
      try {
        const now = Date.now();
        const from = new Date(now - STALE_MS).toISOString();
        const to = new Date(now + 24 * 3_600_000).toISOString();
        const meetings = takesCalls ? await latest.current.crm.meetings(from, to) : [];
        const callbacks = setsCalls ? ((await latest.current.crm.signals("setter")).callbacks ?? []) : [];
        calls = [
          ...meetings.map((m) => ({
            id: m.id, at: m.meeting_at, leadId: m.prospect_id,
            name: [m.prospects?.first_name, m.prospects?.last_name].filter(Boolean).join(" ") || m.title || "your client",
          })),
          // A call-back is reminded like a booked call, at the time the client asked for.
          ...callbacks
            .filter((c) => c.followUpAt >= from && c.followUpAt < to)
            .map((c) => ({ id: `callback-${c.signalId}`, at: c.followUpAt, name: c.name, leadId: null, clientId: c.clientId })),
        ];
        if (calls.length > 0 && Notification.permission === "default" && !localStorage.getItem(REMINDERS_ASKED_KEY)) {
          // Asked once on this device, whatever the answer.
          localStorage.setItem(REMINDERS_ASKED_KEY, new Date(now).toISOString());
          await Notification.requestPermission();
        }
      } catch {
        // No connection: the calls already read keep their reminders; the next load tries again.
      }
      if (stopped) return;
      tick();
      loadTimer = setTimeout(() => void load(), RELOAD_MS);
    };
    loadTimer = setTimeout(() => void load(), FIRST_READ_MS);
    return () => {
      stopped = true;
      clearTimeout(tickTimer);
      clearTimeout(loadTimer);
    };
  }, [takesCalls, setsCalls, owner, sample]);
  return null;
}
