import { describe, expect, it } from "vitest";
import {
  EARLY_MS, LATE_MS, MAX_HANDLED, parseHandled, planReminders, pruneHandled, reminderKey, reminderText,
  type BookedCall,
} from "./schedule";

const MIN = 60_000;
const T = Date.parse("2027-01-04T15:00:00.000Z");
const call = (id: string, atMs: number, name = `Client ${id}`): BookedCall => ({
  id, personId: `p-${id}`, name, at: new Date(atMs).toISOString(),
});
const early = (id: string, atMs: number) => reminderKey(id, atMs, "early");
const onTime = (id: string, atMs: number) => reminderKey(id, atMs, "now");

describe("planReminders", () => {
  const cases: {
    name: string;
    calls: BookedCall[];
    now: number;
    handled?: string[];
    show: string[];
    handle?: string[];
    wakeAt: number | null;
  }[] = [
    { name: "an hour ahead: nothing yet, wake ten minutes before", calls: [call("a", T)], now: T - 60 * MIN, show: [], wakeAt: T - EARLY_MS },
    { name: "ten minutes ahead: the early one, then wake at the time", calls: [call("a", T)], now: T - EARLY_MS, show: [early("a", T)], wakeAt: T },
    { name: "the early one already shown: only wait for the time", calls: [call("a", T)], now: T - 5 * MIN, handled: [early("a", T)], show: [], wakeAt: T },
    {
      name: "a restart after the ten-minute mark but before the time shows the early one once",
      calls: [call("a", T)], now: T - 3 * MIN, show: [early("a", T)], wakeAt: T,
    },
    { name: "at the time: the on-time one", calls: [call("a", T)], now: T, handled: [early("a", T)], show: [onTime("a", T)], wakeAt: null },
    {
      name: "opened just after the start with nothing shown: one reminder, both remembered",
      calls: [call("a", T)], now: T + 2 * MIN, show: [onTime("a", T)], handle: [onTime("a", T), early("a", T)], wakeAt: null,
    },
    { name: "both shown: nothing more", calls: [call("a", T)], now: T + MIN, handled: [early("a", T), onTime("a", T)], show: [], wakeAt: null },
    { name: "a call in the past: nothing", calls: [call("a", T - 60 * MIN)], now: T, show: [], wakeAt: null },
    { name: "past the late limit: nothing", calls: [call("a", T)], now: T + LATE_MS, show: [], wakeAt: null },
    {
      name: "a call moved later: the old reminders do not hold the new time back",
      calls: [call("a", T + 60 * MIN)], now: T - 5 * MIN, handled: [early("a", T)],
      show: [], wakeAt: T + 60 * MIN - EARLY_MS,
    },
    {
      name: "a call moved into the next ten minutes is reminded again at its new time",
      calls: [call("a", T + 5 * MIN)], now: T, handled: [early("a", T - 30 * MIN)],
      show: [early("a", T + 5 * MIN)], wakeAt: T + 5 * MIN,
    },
    { name: "a cancelled call (gone from the list): nothing, no wake", calls: [], now: T - EARLY_MS, handled: [], show: [], wakeAt: null },
    {
      name: "two calls at once: one reminder each",
      calls: [call("b", T), call("a", T)], now: T - EARLY_MS, show: [early("b", T), early("a", T)], wakeAt: T,
    },
    {
      name: "the nearest of several is the wake time",
      calls: [call("a", T + 120 * MIN), call("b", T + 30 * MIN)], now: T, show: [], wakeAt: T + 30 * MIN - EARLY_MS,
    },
    {
      name: "shown earliest call first",
      calls: [call("late", T + 5 * MIN), call("soon", T + MIN)], now: T, show: [early("soon", T + MIN), early("late", T + 5 * MIN)], wakeAt: T + MIN,
    },
    { name: "an unreadable time is skipped", calls: [{ id: "x", personId: "p", name: "X", at: "soon" }], now: T, show: [], wakeAt: null },
    { name: "the same call listed twice reminds once", calls: [call("a", T), call("a", T)], now: T - EARLY_MS, show: [early("a", T)], wakeAt: T },
  ];
  it.each(cases)("$name", ({ calls, now, handled, show, handle, wakeAt }) => {
    const plan = planReminders(calls, now, new Set(handled ?? []));
    expect(plan.show.map((r) => r.key)).toEqual(show);
    expect([...plan.handle].sort()).toEqual([...(handle ?? show)].sort());
    expect(plan.wakeAt).toBe(wakeAt);
  });

  it("never shows a reminder twice when its handled keys are kept between runs", () => {
    const calls = [call("a", T), call("b", T + 3 * MIN)];
    const handled = new Set<string>();
    const shown: string[] = [];
    for (let now = T - 20 * MIN; now <= T + 10 * MIN; now += 30_000) {
      const plan = planReminders(calls, now, handled);
      for (const r of plan.show) shown.push(r.key);
      for (const k of plan.handle) handled.add(k);
    }
    expect(shown).toEqual([early("a", T), early("b", T + 3 * MIN), onTime("a", T), onTime("b", T + 3 * MIN)]);
  });
});

describe("the remembered reminders", () => {
  it("drops those of calls long past and keeps the rest in time order", () => {
    const keys = [onTime("b", T + MIN), early("old", T - 60 * MIN), early("a", T), "junk", early("a", T)];
    expect(pruneHandled(keys, T)).toEqual([early("a", T), onTime("b", T + MIN)]);
  });

  it("keeps at most a bounded number, the newest", () => {
    const keys = Array.from({ length: MAX_HANDLED + 50 }, (_, i) => early(`c${i}`, T + i * MIN));
    const kept = pruneHandled(keys, T);
    expect(kept).toHaveLength(MAX_HANDLED);
    expect(kept[kept.length - 1]).toBe(keys[keys.length - 1]);
  });

  it.each([
    ["nothing stored", null, []],
    ["not JSON", "{", []],
    ["not a list", '{"a":1}', []],
    ["non-text entries dropped", JSON.stringify(["a|1|early", 5, null]), ["a|1|early"]],
    ["oversized", JSON.stringify(["x".repeat(70_000)]), []],
  ])("reads %s", (_name, raw, want) => {
    expect(parseHandled(raw)).toEqual(want);
  });
});

it("words the reminder with the name and time", () => {
  expect(reminderText("Ann Lee", "3:00 PM")).toBe("Call with Ann Lee at 3:00 PM");
});
