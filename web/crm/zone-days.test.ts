import { describe, expect, it } from "vitest";
import { dayBounds, daysFrom, groupByDay, offsetSpans, zoneDayKey, zoneOffsetMinutes } from "./zone-days";

const at = (iso: string) => Date.parse(iso);
const iso = (t: number) => new Date(t).toISOString();

describe("dayBounds", () => {
  it.each([
    // zone, an instant, its day there, the day's first instant, the next day's first, hours long
    ["America/New_York", "2026-01-15T04:59:59Z", "2026-01-14", "2026-01-14T05:00:00.000Z", "2026-01-15T05:00:00.000Z", 24],
    ["America/New_York", "2026-01-15T05:00:00Z", "2026-01-15", "2026-01-15T05:00:00.000Z", "2026-01-16T05:00:00.000Z", 24],
    // Clocks go forward at 2 am on March 8 2026: a day of 23 hours.
    ["America/New_York", "2026-03-08T12:00:00Z", "2026-03-08", "2026-03-08T05:00:00.000Z", "2026-03-09T04:00:00.000Z", 23],
    // And back at 2 am on November 1 2026: a day of 25 hours.
    ["America/New_York", "2026-11-01T23:00:00Z", "2026-11-01", "2026-11-01T04:00:00.000Z", "2026-11-02T05:00:00.000Z", 25],
    // East of UTC the day begins the evening before in UTC.
    ["Asia/Tokyo", "2026-01-14T15:00:00Z", "2026-01-15", "2026-01-14T15:00:00.000Z", "2026-01-15T15:00:00.000Z", 24],
    ["Asia/Tokyo", "2026-01-14T14:59:00Z", "2026-01-14", "2026-01-13T15:00:00.000Z", "2026-01-14T15:00:00.000Z", 24],
    ["UTC", "2026-12-31T23:30:00Z", "2026-12-31", "2026-12-31T00:00:00.000Z", "2027-01-01T00:00:00.000Z", 24],
    // Where the clocks skip midnight itself (Santiago, September 6 2026), the day starts at 1 am.
    ["America/Santiago", "2026-09-06T12:00:00Z", "2026-09-06", "2026-09-06T04:00:00.000Z", "2026-09-07T03:00:00.000Z", 23],
  ])("%s %s", (zone, instant, key, from, to, hours) => {
    const d = dayBounds(at(instant), zone);
    expect([d.key, iso(d.from), iso(d.to), (d.to - d.from) / 3_600_000]).toEqual([key, from, to, hours]);
    expect(zoneDayKey(d.from, zone)).toBe(key);
    expect(zoneDayKey(d.from - 1, zone)).not.toBe(key);
  });
});

describe("daysFrom", () => {
  it("gives days that follow each other without gaps, across a change of the clocks", () => {
    const days = daysFrom(at("2026-03-06T15:00:00Z"), "America/New_York", 4);
    expect(days.map((d) => d.key)).toEqual(["2026-03-06", "2026-03-07", "2026-03-08", "2026-03-09"]);
    expect(days.map((d) => (d.to - d.from) / 3_600_000)).toEqual([24, 24, 23, 24]);
    for (let i = 1; i < days.length; i++) expect(days[i].from).toBe(days[i - 1].to);
  });
});

describe("offsetSpans", () => {
  it.each([
    ["Asia/Tokyo", "2026-03-05T00:00:00Z", "2026-03-12T00:00:00Z", [["2026-03-05T00:00:00.000Z", 540]]],
    [
      "America/New_York",
      "2026-03-05T00:00:00Z",
      "2026-03-12T00:00:00Z",
      [
        ["2026-03-05T00:00:00.000Z", -300],
        ["2026-03-08T07:00:00.000Z", -240],
      ],
    ],
    [
      "America/New_York",
      "2026-10-30T00:00:00Z",
      "2026-11-06T00:00:00Z",
      [
        ["2026-10-30T00:00:00.000Z", -240],
        ["2026-11-01T06:00:00.000Z", -300],
      ],
    ],
  ])("%s from %s", (zone, from, to, want) => {
    expect(offsetSpans(at(from), at(to), zone).map((s) => [s.from, s.minutes])).toEqual(want);
  });

  it("agrees with the zone's offset on either side of each change", () => {
    expect(zoneOffsetMinutes(at("2026-03-08T06:59:00Z"), "America/New_York")).toBe(-300);
    expect(zoneOffsetMinutes(at("2026-03-08T07:00:00Z"), "America/New_York")).toBe(-240);
    expect(zoneOffsetMinutes(at("2026-06-01T00:00:00Z"), "Asia/Kolkata")).toBe(330);
  });
});

describe("groupByDay", () => {
  it("puts a call near midnight under the zone's own day", () => {
    // 10 am Eastern on a Thursday is just past midnight on Friday in Tokyo.
    const calls = [{ at: "2026-01-15T15:00:00Z" }, { at: "2026-01-15T14:30:00Z" }, { at: "2026-01-20T15:00:00Z" }];
    const by = (zone: string) =>
      groupByDay(calls, (c) => Date.parse(c.at), daysFrom(at("2026-01-14T12:00:00Z"), zone, 3)).map((g) => [g.day.key, g.items.map((c) => c.at)]);
    expect(by("America/New_York")).toEqual([["2026-01-15", ["2026-01-15T14:30:00Z", "2026-01-15T15:00:00Z"]]]);
    expect(by("Asia/Tokyo")).toEqual([
      ["2026-01-15", ["2026-01-15T14:30:00Z"]],
      ["2026-01-16", ["2026-01-15T15:00:00Z"]],
    ]);
  });
});
