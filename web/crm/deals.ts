// Deal rules: which deals need a call now and why, the booking action each offers, and the
// sentence that says where a deal stands. Pure functions of the deal and the current time.
import type { Deal, Stage, StageKey } from "./types";

export const OPEN_STAGES: ReadonlySet<StageKey> = new Set(["new", "appointment_set", "reschedule"]);
export const FINAL_STAGES: ReadonlySet<StageKey> = new Set(["funded", "lost", "disqualified"]);

export type WorthReason = "no_show" | "canceled" | "reschedule" | "no_outcome" | "follow_up";

/** The reasons in the order they are tested and listed. */
export const WORTH_ORDER: WorthReason[] = ["no_show", "canceled", "reschedule", "no_outcome", "follow_up"];

export const WORTH_TEXT: Record<WorthReason, string> = {
  no_show: "No-show. Call to rebook.",
  canceled: "Canceled. Needs a rebook.",
  reschedule: "Needs a new time.",
  no_outcome: "Time passed, no outcome yet.",
  follow_up: "Follow-up due.",
};

export const LOST_REASONS: Record<string, string> = {
  went_elsewhere: "went with someone else",
  do_nothing: "decided to do nothing",
  no_contact: "stopped responding",
  other: "other",
};

const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

function time(iso: string | null): number | null {
  if (!iso) return null;
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : t;
}

function localDay(t: number): string {
  const d = new Date(t);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

/** The first reason that holds for calling about this deal now, or null. */
export function worthReason(deal: Deal, now: number): WorthReason | null {
  const stage = deal.stageKey;
  const at = time(deal.appointmentAt);
  const future = at !== null && at > now;
  if (stage === "no_show" && !future) return "no_show";
  if ((OPEN_STAGES.has(stage) || stage === "no_show") && deal.appointmentCanceledAt) return "canceled";
  if (stage === "reschedule" && !future) return "reschedule";
  if (OPEN_STAGES.has(stage) && at !== null && now - at >= 30 * MINUTE && now - at < 7 * DAY) return "no_outcome";
  const follow = time(deal.followUpAt);
  if (follow !== null && !FINAL_STAGES.has(stage) && localDay(follow) <= localDay(now)) return "follow_up";
  return null;
}

export interface WorthACall {
  deal: Deal;
  reason: WorthReason;
  text: string;
}

/** Deals that need a call now: by reason in the order above, then newest first. */
export function worthACall(deals: Deal[], now: number): WorthACall[] {
  const out: WorthACall[] = [];
  for (const deal of deals) {
    const reason = worthReason(deal, now);
    if (reason) out.push({ deal, reason, text: WORTH_TEXT[reason] });
  }
  return out.sort(
    (a, b) =>
      WORTH_ORDER.indexOf(a.reason) - WORTH_ORDER.indexOf(b.reason) ||
      (time(b.deal.createdAt) ?? 0) - (time(a.deal.createdAt) ?? 0),
  );
}

export type BookingAction = "Book a time" | "Rebook" | "Move the time";

export function bookingAction(deal: Deal, now: number): BookingAction | null {
  // A lost, disqualified or funded deal is closed: there is no call to book on it.
  if (FINAL_STAGES.has(deal.stageKey)) return null;
  const at = time(deal.appointmentAt);
  if (at === null || deal.stageKey === "new") return "Book a time";
  if (deal.appointmentCanceledAt || at <= now) return "Rebook";
  return "Move the time";
}

export function firstName(name: string): string {
  return name.trim().split(/\s+/)[0] || "them";
}

/** Where the deal stands and the next step, in one sentence each. */
export function dealStory(
  deal: Deal,
  when: (iso: string) => string,
  now: number = Date.now(),
): { where: string; next: string } {
  const first = firstName(deal.clientName);
  switch (deal.stageKey) {
    case "new":
      return {
        where: "Saved with no time yet. The financial expert cannot call someone who is not on the calendar.",
        next: `Book a time for ${first}.`,
      };
    case "appointment_set":
      if (deal.appointmentCanceledAt) return { where: "The call was canceled.", next: `Call ${first} to rebook.` };
      if (deal.appointmentAt && (time(deal.appointmentAt) ?? 0) <= now)
        return { where: `The call was set for ${when(deal.appointmentAt)}.`, next: "Ask the expert how it went." };
      return {
        where: deal.appointmentAt ? `On the calendar for ${when(deal.appointmentAt)}.` : "Waiting for a time.",
        next: `Remind ${first} the day before.`,
      };
    case "reschedule":
      return { where: "Asked for a new time.", next: `Call ${first} to pick a new time.` };
    case "no_show":
      return { where: "Missed the call with the expert.", next: `Call ${first} to rebook.` };
    case "first_call_done":
      return { where: "Had the first call with the expert.", next: "Check with the expert on the follow-up." };
    case "second_call":
    case "third_call":
      return { where: "In follow-up calls with the expert.", next: `Keep ${first} warm until the next call.` };
    case "signed":
      return { where: "Signed the paperwork.", next: "Watch for the funds to arrive." };
    case "funded":
      return { where: "Funded.", next: `Ask ${first} who else they know.` };
    case "lost":
      return {
        where: `Lost: ${LOST_REASONS[deal.lostReason ?? "other"] ?? "other"}.`,
        next: "Leave a note for a check-in later.",
      };
    case "disqualified":
      return { where: "Not a fit.", next: "Nothing to do." };
    case "nurture":
      return { where: "Not ready yet.", next: `Check in with ${first} when the nurture date comes.` };
  }
}

export interface StageGroup {
  stage: Stage;
  deals: Deal[];
}

/** Deals grouped by stage in the stages' order; empty stages are left out. Newest first within. */
export function groupDeals(deals: Deal[], stages: Stage[]): StageGroup[] {
  const sorted = [...stages].sort((a, b) => a.position - b.position);
  return sorted
    .map((stage) => ({
      stage,
      deals: deals
        .filter((d) => d.stageKey === stage.stageKey)
        .sort((a, b) => (time(b.stageUpdatedAt) ?? 0) - (time(a.stageUpdatedAt) ?? 0)),
    }))
    .filter((g) => g.deals.length > 0);
}

export interface DealGroup {
  key: string;
  label: string;
  /** Shown when the group is empty; groups without one are left out when empty. */
  empty?: string;
  items: { deal: Deal; note?: string }[];
}

/**
 * Every deal exactly once: those worth a call first, then canceled ones and ones whose time passed
 * without an outcome (each a group of its own), then the rest by stage.
 */
export function dealGroups(deals: Deal[], stages: Stage[], now: number): DealGroup[] {
  const worth = worthACall(deals, now);
  const placed = new Set(worth.map((w) => w.deal.id));
  const of = (reasons: WorthReason[]) => worth.filter((w) => reasons.includes(w.reason)).map((w) => ({ deal: w.deal, note: w.text }));
  const groups: DealGroup[] = [
    { key: "worth", label: "Worth a call", empty: "No deal needs a call right now.", items: of(["no_show", "reschedule", "follow_up"]) },
    { key: "canceled", label: "Canceled", items: of(["canceled"]) },
    { key: "time_passed", label: "Time passed, no outcome", items: of(["no_outcome"]) },
    ...groupDeals(deals.filter((d) => !placed.has(d.id)), stages).map((g) => ({
      key: g.stage.stageKey, label: g.stage.label, items: g.deals.map((deal) => ({ deal })),
    })),
  ];
  return groups.filter((g) => g.items.length > 0 || g.empty);
}

/** Whether a refused booking means the chosen time is gone, so the picker drops it and reloads. */
export function timeWasTaken(status: number, message: string): boolean {
  return status === 409 && /\btime\b/i.test(message) && !/open appointment/i.test(message);
}
