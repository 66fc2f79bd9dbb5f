// Reminders of the signed-in member's booked calls: mounted while a member is signed in, cancelled
// at sign-out.
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef } from "react";
import { IN_SHELL } from "../bridge";
import { useWorkspace } from "../frame/workspace-provider";
import { agentZone, formatTime } from "../crm/times";
import { useCrm } from "../crm/use-crm";
import type { Meeting } from "../crm/types";
import { askPermissionOnce, pageCanNotify, showPageNotification, startReminderListener } from "./listener";
import { EARLY_MS, LATE_MS, type BookedCall } from "./schedule";

export { cancelMeetingReminders } from "./listener";

/**
 * The first read waits for the page's own start: reading at once renews the session's token in
 * the middle of sign-in, and a window closed during that renewal leaves a used token behind.
 */
const FIRST_READ_MS = 3000;
/** How far ahead booked calls are read: the next day is plenty between two reads. */
const AHEAD_MS = 24 * 3_600_000;

function bookedCall(m: Meeting): BookedCall {
  const name = [m.prospects?.first_name, m.prospects?.last_name].filter(Boolean).join(" ");
  return { id: m.id, personId: m.prospect_id, name: name || "your client", at: m.meeting_at };
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function MeetingReminders() {
  const crm = useCrm();
  const navigate = useNavigate();
  const { state, switchView } = useWorkspace();
  const views = state.status === "ready" ? state.workspace.views : [];
  const view = state.status === "ready" ? state.workspace.activeView : null;
  // The listener reads the latest data source and view without restarting: a renewed token makes
  // a new source, and restarting on it would read again at every renewal.
  const latest = useRef({ crm, navigate, switchView, views, view });
  latest.current = { crm, navigate, switchView, views, view };
  const { owner, sample } = crm;

  useEffect(() => {
    // The sample's calls are not the member's: nothing to remind.
    if (sample) return;
    const open = (call: BookedCall) => {
      const { navigate: go, switchView: sw, views: vs, view: v } = latest.current;
      if (v !== "advisor" && vs.includes("advisor")) sw("advisor");
      void go({ to: "/lead/$id", params: { id: call.personId }, search: { call: "ready" } as never });
    };
    void askPermissionOnce(storage(), IN_SHELL);
    const listener = startReminderListener({
      loadCalls: async () => {
        const now = Date.now();
        const list = await latest.current.crm.meetings(new Date(now - LATE_MS).toISOString(), new Date(now + AHEAD_MS + EARLY_MS).toISOString());
        return list.filter((m) => m.status !== "cancelled" && m.status !== "canceled").map(bookedCall);
      },
      now: () => Date.now(),
      timeOf: (iso) => formatTime(iso, agentZone()),
      canNotify: pageCanNotify,
      show: showPageNotification,
      open,
      storage: storage(),
    }, FIRST_READ_MS);
    const onFocus = () => listener.refresh();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      listener.stop();
    };
  }, [owner, sample]);
  return null;
}
