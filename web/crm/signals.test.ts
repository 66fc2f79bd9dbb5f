import { describe, expect, it } from "vitest";
import { groupSignals, indexClients, searchClients } from "./signals";
import type { ClientRow, Signal } from "./types";

function sig(id: string, tier: Signal["tier"], daysLeft: number, beforeWindow = false, name = id): Signal {
  return {
    id, clientId: id, name, tier, isSample: false, age: null, phone: null, headline: "", topic: null, policyLine: null,
    productLabel: null, worth: null, explanation: null, example: null, eventDate: null, windowStart: null,
    windowEnd: null, daysLeft, totalDays: 30, windowRemainingFraction: 0.5, beforeWindow, cooling: false,
    ruleLine: null, facts: [], flow: null, declineReasons: [],
  };
}

describe("groupSignals", () => {
  it("splits act-now from the rest and orders each list", () => {
    const g = groupSignals([
      sig("watch-far", "watch", 80, true),
      sig("month-20", "this_month", 20),
      sig("now-9", "act_now", 9),
      sig("now-3", "act_now", 3),
      sig("month-5", "this_month", 5),
      sig("now-3b", "act_now", 3, false, "Aaron"),
    ]);
    expect(g.actNow.map((s) => s.id)).toEqual(["now-3b", "now-3", "now-9"]);
    expect(g.comingUp.map((s) => s.id)).toEqual(["month-5", "month-20", "watch-far"]);
  });
  it("keeps an empty book empty", () => {
    expect(groupSignals([])).toEqual({ actNow: [], comingUp: [] });
  });
});

describe("searchClients", () => {
  const rows: ClientRow[] = [
    { id: "1", name: "Linda Alvarez", policy: "IUL, Nationwide", nextMoment: null, status: "Watching", email: "linda@example.com", phone: "(941) 555-0101", city: "Sarasota", state: "FL" },
    { id: "2", name: "Robert Bennett", policy: "Term life", nextMoment: null, status: "Signal open", email: null, phone: "(614) 555-0199", city: "Columbus", state: "OH" },
  ];
  const index = indexClients(rows);
  it.each([
    ["", ["1", "2"]],
    ["linda", ["1"]],
    ["ALVAREZ linda", ["1"]],
    ["columbus", ["2"]],
    ["555-0199", ["2"]],
    ["(941)", ["1"]],
    ["nationwide", ["1"]],
    ["linda columbus", []],
    ["zzz", []],
  ])("%j", (q, want) => {
    expect(searchClients(index, q).map((r) => r.id)).toEqual(want);
  });
});
