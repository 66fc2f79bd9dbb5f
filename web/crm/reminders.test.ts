import { describe, expect, it } from "vitest";
import { MAX_HANDLED, dueReminders, nextWake, readHandled, reminderText, remindersFor, withHandled } from "./reminders";

const AT = "2026-03-10T19:00:00.000Z"; // 3:00 PM in New York
const T = Date.parse(AT);
const MIN = 60_000;
const call = (id: string, at = AT) => ({ id, at, name: "Ada Lane", leadId: "p1" });

describe("remindersFor", () => {
  it("gives one reminder 10 minutes before and one at the time, named in the agent's zone", () => {
    const r = remindersFor([call("m1")], "America/New_York");
    expect(r.map((x) => [x.kind, x.fireAt - T])).toEqual([["soon", -10 * MIN], ["now", 0]]);
    expect(reminderText(call("m1"), "America/Chicago")).toBe("Call with Ada Lane at 2:00 PM");
  });
  it("names the time in the key, so a moved call is reminded again", () => {
    const [a] = remindersFor([call("m1")]);
    const [b] = remindersFor([call("m1", "2026-03-10T20:00:00.000Z")]);
    expect(a.key).not.toBe(b.key);
  });
});

describe("dueReminders", () => {
  const all = remindersFor([call("m1")], "UTC");
  const soon = all[0].key;
  it.each([
    ["11 minutes before: nothing", T - 11 * MIN, [], []],
    ["10 minutes before: the first", T - 10 * MIN, [], ["soon"]],
    ["already raised: nothing again", T - 9 * MIN, [soon], []],
    ["at the time: the second", T, [soon], ["now"]],
    ["both due after a gap: only the latest", T + MIN, [], ["now"]],
    ["long past, the PC was asleep: nothing", T + 20 * MIN, [], []],
  ])("%s", (_n, now, handled, kinds) => {
    expect(dueReminders(all, new Set(handled), now).map((r) => r.kind)).toEqual(kinds);
  });
  it("wakes for the next one not handled", () => {
    expect(nextWake(all, new Set(), T - 30 * MIN)).toBe(20 * MIN);
    expect(nextWake(all, new Set([soon]), T - 30 * MIN)).toBe(30 * MIN);
    expect(nextWake(all, new Set(), T + MIN)).toBeNull();
  });
});

describe("handled keys", () => {
  it("are kept bounded and read back whatever the device holds", () => {
    const many = Array.from({ length: MAX_HANDLED }, (_, i) => `k${i}`);
    const kept = withHandled(many, remindersFor([call("m1")]).slice(0, 1));
    expect(kept.length).toBe(MAX_HANDLED);
    expect(kept[kept.length - 1]).toContain("m1@");
    expect(readHandled({ getItem: () => "not json" })).toEqual([]);
    expect(readHandled({ getItem: () => JSON.stringify(["a", 1, "b"]) })).toEqual(["a", "b"]);
  });
});
