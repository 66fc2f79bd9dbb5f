import { describe, expect, it } from "vitest";
import { assistantAnswer, DONT_KNOW_REPLY, type AssistantBook } from "./assistant";
import type { Deal, Signal } from "./types";

const NOW = Date.parse("2026-01-14T15:00:00Z"); // Wednesday 10:00 Eastern

const deal = (clientName: string, stageKey: Deal["stageKey"], appointmentAt: string | null = null) =>
  ({ clientName, stageKey, appointmentAt }) as Deal;
const signal = (name: string, tier: Signal["tier"], headline: string) => ({ name, tier, headline }) as Signal;

const BOOK: AssistantBook = {
  deals: [deal("Ada Lane", "appointment_set", "2026-01-15T15:00:00Z"), deal("Bo Ray", "no_show"), deal("Cy Dunn", "new")],
  signals: [signal("Di Fox", "watch", "Turns 65"), signal("Ed Gray", "act_now", "Rate guarantee ends Jan 20")],
  meetings: [
    { clientName: "Ada Lane", at: "2026-01-15T15:00:00Z" },
    { clientName: "Fay Hunt", at: "2026-01-14T19:30:00Z" },
    { clientName: "Too Late", at: "2026-01-22T15:00:00Z" },
    { clientName: "Gone By", at: "2026-01-14T13:00:00Z" },
  ],
};

describe("assistantAnswer", () => {
  it.each([
    [
      "Who is closest to booking?",
      "Closest to booking:\n- Bo Ray: missed the call; rebook.\n- Cy Dunn: saved with no time yet.\n- Ed Gray: Rate guarantee ends Jan 20.",
    ],
    [
      "What's on my calendar this week?",
      "This week you have 2 calls:\n- Wed 2:30 pm: Fay Hunt\n- Thu 10 am: Ada Lane",
    ],
    ["anything today?", "Today you have 1 call:\n- Wed 2:30 pm: Fay Hunt"],
    ["What is the weather like?", DONT_KNOW_REPLY],
  ])("%j", (q, want) => {
    expect(assistantAnswer(q, BOOK, NOW, "America/New_York").reply).toBe(want);
  });

  it("speaks the agent's zone: a call near midnight falls on the agent's own day", () => {
    // 04:30 UTC Thursday is 11:30 pm Wednesday in New York and 8:30 pm in Los Angeles.
    const late = { ...BOOK, meetings: [{ clientName: "Gus Late", at: "2026-01-15T04:30:00Z" }] };
    expect(assistantAnswer("today?", late, NOW, "America/New_York").reply).toBe("Today you have 1 call:\n- Wed 11:30 pm: Gus Late");
    expect(assistantAnswer("today?", late, NOW, "America/Los_Angeles").reply).toBe("Today you have 1 call:\n- Wed 8:30 pm: Gus Late");
    expect(assistantAnswer("today?", late, NOW, "Europe/Berlin").reply).toBe("Nothing is booked for today.");
  });

  it("says so when nothing fits, and marks questions it cannot answer as unknown", () => {
    const empty = { deals: [], signals: [], meetings: [] };
    expect(assistantAnswer("who is closest", empty, NOW)).toEqual({
      reply: "Nobody is close to booking in your book right now. New signals will show up on Signals.",
      known: true,
    });
    expect(assistantAnswer("my calendar", empty, NOW).reply).toBe("Nothing is booked for the next seven days.");
    expect(assistantAnswer("tell me a joke", empty, NOW).known).toBe(false);
  });

  it("names the clients it speaks of, once each and in its order, for links to their profiles", () => {
    const book: AssistantBook = {
      deals: [{ ...deal("Bo Ray", "no_show"), clientId: "c-bo" }, { ...deal("Cy Dunn", "new"), clientId: "c-cy" }],
      signals: [{ ...signal("Bo Ray", "act_now", "Turns 65"), clientId: "c-bo" }],
      meetings: [
        { clientName: "Fay Hunt", at: "2026-01-14T19:30:00Z", clientId: "c-fay" },
        { clientName: "No File", at: "2026-01-14T20:30:00Z", clientId: null },
      ],
    };
    expect(assistantAnswer("who is closest", book, NOW).clients).toEqual([{ id: "c-bo", name: "Bo Ray" }, { id: "c-cy", name: "Cy Dunn" }]);
    expect(assistantAnswer("calendar", book, NOW).clients).toEqual([{ id: "c-fay", name: "Fay Hunt" }]);
  });
});
