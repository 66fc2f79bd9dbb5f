import { describe, expect, it } from "vitest";
import { callLaterChoices, morningOf, splitCallbacks } from "./callbacks";

// Local times: the rules read the agent's own clock.
const at = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi);
const shown = (d: Date) => `${d.getMonth() + 1}/${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;

describe("callLaterChoices", () => {
  it.each([
    ["a morning: three hours on, on the hour", at(2026, 3, 10, 9, 20), ["today 3/10 12:00", "tomorrow 3/11 9:00"]],
    ["on the hour exactly", at(2026, 3, 10, 13, 0), ["today 3/10 16:00", "tomorrow 3/11 9:00"]],
    ["late afternoon: too late for today", at(2026, 3, 10, 17, 30), ["tomorrow 3/11 9:00"]],
    ["the last day of a month", at(2026, 3, 31, 22, 0), ["tomorrow 4/1 9:00"]],
  ])("%s", (_n, now, want) => {
    expect(callLaterChoices(now).map((c) => `${c.key} ${shown(c.at)}`)).toEqual(want);
  });
});

describe("morningOf", () => {
  const now = at(2026, 3, 10, 10);
  it.each([
    ["a later day", "2026-03-12", "3/12 9:00"],
    ["today, already past its morning", "2026-03-10", null],
    ["a day that does not exist", "2026-02-30", null],
    ["more than a year away", "2027-06-01", null],
    ["not a day", "next week", null],
  ])("%s", (_n, day, want) => {
    const m = morningOf(day, now);
    expect(m && shown(m)).toBe(want);
  });
});

describe("splitCallbacks", () => {
  it("splits due from waiting, soonest first", () => {
    const cb = (signalId: string, followUpAt: string) => ({ signalId, clientId: "c", name: "n", headline: "h", followUpAt });
    const { due, waiting } = splitCallbacks(
      [cb("later", "2026-03-12T09:00:00Z"), cb("due2", "2026-03-10T09:00:00Z"), cb("due1", "2026-03-09T09:00:00Z")],
      Date.parse("2026-03-10T12:00:00Z"),
    );
    expect([due.map((c) => c.signalId), waiting.map((c) => c.signalId)]).toEqual([["due1", "due2"], ["later"]]);
  });
});
