// What the advisor reads before a booked call: the setter's wizard answers in the order they were
// asked, the setter's own words apart, and the client's history newest first.
import { STEPS, type StepKey } from "./wizard";
import type { BookedTime, ClientProfile } from "./types";

/** Answers the hand-over shows as rows; the notes and the reason for the set are shown as text. */
const TEXT_KEYS: ReadonlySet<string> = new Set(["notes", "why"]);

export interface AnswerRow {
  key: StepKey;
  question: string;
  answer: string;
}

/** Every answer the setter gave, in wizard order; unknown keys and empty answers are left out. */
export function answerRows(details: Record<string, string> | null | undefined): AnswerRow[] {
  if (!details) return [];
  return STEPS.filter((s) => !TEXT_KEYS.has(s.key) && typeof details[s.key] === "string" && details[s.key].trim())
    .map((s) => ({ key: s.key, question: s.question, answer: details[s.key].trim() }));
}

/** The setter's free-text words: why this is a good set, and the helpful notes. */
export function setterWords(details: Record<string, string> | null | undefined): { why: string | null; notes: string | null } {
  const pick = (k: string) => (details && typeof details[k] === "string" && details[k].trim()) || null;
  return { why: pick("why"), notes: pick("notes") };
}

/** Newest first, by an ISO time field; equal times keep their order. */
export function newestFirst<T extends { at: string }>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
}

/** Booked times: the coming ones first (soonest first), then past and cancelled ones (newest first). */
export function bookedTimes(times: readonly BookedTime[], now: number): { coming: BookedTime[]; past: BookedTime[] } {
  const live = (t: BookedTime) => t.status !== "cancelled" && Date.parse(t.at) >= now;
  const coming = times.filter(live).sort((a, b) => a.at.localeCompare(b.at));
  return { coming, past: newestFirst(times.filter((t) => !live(t))) };
}

/** The client's open deal, the one a new time moves; null when every deal is final or there is none. */
export function openDealId(profile: ClientProfile): string | null {
  const open = profile.deals.filter((d) => !["funded", "lost", "disqualified"].includes(d.stageKey));
  return newestFirst(open.map((d) => ({ at: d.createdAt, id: d.id })))[0]?.id ?? null;
}
