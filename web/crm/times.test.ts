import { describe, expect, it } from "vitest";
import { agentDay, easternWallToIso, offeredSlots, slotLabel } from "./times";

describe("easternWallToIso", () => {
  it.each([
    ["2026-01-15T10:00", "2026-01-15T15:00:00.000Z"], // standard time, UTC-5
    ["2026-07-15T10:00", "2026-07-15T14:00:00.000Z"], // daylight time, UTC-4
    ["2026-03-09T09:00", "2026-03-09T13:00:00.000Z"], // the day after the spring change
    ["2026-11-02T09:00", "2026-11-02T14:00:00.000Z"], // the day after the autumn change
  ])("%s", (wall, want) => {
    expect(easternWallToIso(wall)).toBe(want);
  });
});

describe("slotLabel", () => {
  const at = "2026-01-15T15:00:00.000Z"; // 10:00 Eastern
  it.each([
    ["agent in Eastern, client in Florida", "America/New_York", "FL", "10:00 AM", null, null],
    ["agent in Chicago", "America/Chicago", null, "9:00 AM", "10:00 AM ET", null],
    ["agent in Eastern, client in California", "America/New_York", "CA", "10:00 AM", null, "7:00 AM PST for them"],
    ["agent in Denver, client in Texas", "America/Denver", "tx", "8:00 AM", "10:00 AM ET", "9:00 AM CST for them"],
  ])("%s", (_n, agent, state, time, eastern, client) => {
    const l = slotLabel(at, agent, state);
    expect([l.time, l.eastern, l.client]).toEqual([time, eastern, client]);
  });
});

describe("offeredSlots", () => {
  it("offers weekday hours 9 to 16 Eastern, at least 30 minutes ahead, for 14 days", () => {
    const now = Date.parse("2026-01-14T15:25:00Z"); // Wednesday 10:25 Eastern
    const slots = offeredSlots(now);
    expect(slots[0].slot).toBe("2026-01-14T11:00");
    expect(slots.some((s) => s.slot.startsWith("2026-01-17"))).toBe(false); // Saturday
    expect(slots.every((s) => Date.parse(s.at) >= now + 30 * 60_000 && Date.parse(s.at) < now + 14 * 86_400_000)).toBe(true);
    const hours = new Set(slots.map((s) => s.slot.slice(11)));
    expect([...hours].sort()).toEqual(["09:00", "10:00", "11:00", "12:00", "13:00", "14:00", "15:00", "16:00"]);
  });
  it.each([
    ["11:00 is 31 minutes away", "2026-01-14T15:29:00Z", "2026-01-14T11:00"],
    ["11:00 is 29 minutes away", "2026-01-14T15:31:00Z", "2026-01-14T12:00"],
    ["after the last hour: next weekday", "2026-01-16T21:00:00Z", "2026-01-19T09:00"],
  ])("%s", (_n, now, first) => {
    expect(offeredSlots(Date.parse(now))[0].slot).toBe(first);
  });
});

describe("agentDay", () => {
  it("bounds the PC's own calendar day", () => {
    const d = agentDay(new Date(2026, 2, 10, 23, 59));
    expect([new Date(d.from).getDate(), new Date(d.from).getHours(), new Date(d.to).getDate(), new Date(d.to).getHours()]).toEqual([10, 0, 11, 0]);
    const end = agentDay(new Date(2026, 11, 31, 12));
    expect([new Date(end.to).getFullYear(), new Date(end.to).getMonth()]).toEqual([2027, 0]);
  });
});
