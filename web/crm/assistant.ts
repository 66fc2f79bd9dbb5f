// The assistant's plain rules, answered from the workspace's own data: who is closest to booking
// and what is on the calendar. The server answers with the same rules; the sample answers here.
import type { Deal, Signal } from "./types";
import { agentZone, dayKey, formatDay, formatTime } from "./times";

export const ASSISTANT_QUESTIONS = ["Who is closest to booking?", "What's on my calendar this week?"];

export const DONT_KNOW_REPLY =
  "I can't tell that from your book yet. Ask me who is closest to booking, or what is on your calendar this week.";

export interface AssistantBook {
  deals: Deal[];
  signals: Signal[];
  meetings: { clientName: string; at: string; clientId?: string | null }[];
}

export interface AssistantReply {
  reply: string;
  known: boolean;
  /** The clients the reply names, in its order, for links to their profiles. */
  clients?: { id: string; name: string }[];
}

function named(list: { id: string | null | undefined; name: string }[]): { id: string; name: string }[] {
  const seen = new Set<string>();
  return list.flatMap((c) => (c.id && !seen.has(c.id) && seen.add(c.id) ? [{ id: c.id, name: c.name }] : []));
}

const DAY = 86_400_000;

function when(at: string, zone: string): string {
  return `${formatDay(at, zone).split(",")[0]} ${formatTime(at, zone).replace(":00", "").toLowerCase()}`;
}

/** The answer, with times and "today" in the agent's zone. */
export function assistantAnswer(message: string, book: AssistantBook, now: number, zone: string = agentZone()): AssistantReply {
  const m = message.toLowerCase();
  const has = (w: string) => m.includes(w);
  if (has("closest") || has("book")) {
    const lines: string[] = [];
    const who: { id: string; name: string }[] = [];
    for (const d of book.deals) {
      if (lines.length >= 3) break;
      const noTime = !d.appointmentAt;
      const before = lines.length;
      if (d.stageKey === "no_show") lines.push(`${d.clientName}: missed the call; rebook.`);
      else if (d.stageKey === "reschedule") lines.push(`${d.clientName}: needs a new time.`);
      else if (d.stageKey === "new" && noTime) lines.push(`${d.clientName}: saved with no time yet.`);
      if (lines.length > before) who.push({ id: d.clientId, name: d.clientName });
    }
    for (const s of book.signals) {
      if (lines.length >= 5) break;
      if (s.tier === "act_now") {
        lines.push(`${s.name}: ${s.headline}.`);
        who.push({ id: s.clientId, name: s.name });
      }
    }
    if (lines.length === 0)
      return { reply: "Nobody is close to booking in your book right now. New signals will show up on Signals.", known: true };
    return { reply: ["Closest to booking:", ...lines.map((l) => `- ${l}`)].join("\n"), known: true, clients: named(who) };
  }
  if (has("calendar") || has("week") || has("today") || has("meeting") || has("schedule")) {
    const todayOnly = has("today");
    const today = dayKey(new Date(now).toISOString(), zone);
    const picked = book.meetings
      .filter((mt) => {
        const t = Date.parse(mt.at);
        if (Number.isNaN(t) || t < now || t >= now + 7 * DAY) return false;
        return !todayOnly || dayKey(mt.at, zone) === today;
      })
      .sort((a, b) => Date.parse(a.at) - Date.parse(b.at));
    const lines = picked.map((mt) => `- ${when(mt.at, zone)}: ${mt.clientName}`);
    if (lines.length === 0)
      return { reply: todayOnly ? "Nothing is booked for today." : "Nothing is booked for the next seven days.", known: true };
    const head = `${todayOnly ? "Today" : "This week"} you have ${lines.length} ${lines.length === 1 ? "call" : "calls"}:`;
    return { reply: [head, ...lines].join("\n"), known: true, clients: named(picked.map((mt) => ({ id: mt.clientId, name: mt.clientName }))) };
  }
  return { reply: DONT_KNOW_REPLY, known: false };
}
