import { describe, expect, it } from "vitest";
import { bookingAction, dealGroups, groupDeals, timeWasTaken, worthACall, worthReason } from "./deals";
import type { Deal, Stage } from "./types";

const NOW = Date.parse("2026-03-10T15:00:00Z");
const H = 3600_000;
const iso = (t: number) => new Date(t).toISOString();

function deal(over: Partial<Deal>): Deal {
  return {
    id: "d", clientName: "Ada Lane", clientId: "c", stageKey: "appointment_set", appointmentAt: null,
    appointmentCanceledAt: null, stageUpdatedAt: iso(NOW - 24 * H), createdAt: iso(NOW - 48 * H), followUpAt: null,
    nurtureDue: null, lostReason: null, closerName: null, signalHeadline: null, note: null, state: null, ...over,
  };
}

describe("worthReason", () => {
  it.each([
    ["no-show with no future time", { stageKey: "no_show", appointmentAt: iso(NOW - 48 * H) }, "no_show"],
    ["no-show already rebooked", { stageKey: "no_show", appointmentAt: iso(NOW + 48 * H) }, null],
    ["no-show that was also canceled: no-show wins", { stageKey: "no_show", appointmentCanceledAt: iso(NOW - H) }, "no_show"],
    ["open deal canceled", { appointmentAt: iso(NOW + 24 * H), appointmentCanceledAt: iso(NOW - H) }, "canceled"],
    ["final deal canceled is not worth a call", { stageKey: "lost", appointmentCanceledAt: iso(NOW - H) }, null],
    ["reschedule with no time", { stageKey: "reschedule" }, "reschedule"],
    ["reschedule with a future time", { stageKey: "reschedule", appointmentAt: iso(NOW + H) }, null],
    ["time passed 31 minutes ago", { appointmentAt: iso(NOW - 31 * 60_000) }, "no_outcome"],
    ["time passed 29 minutes ago", { appointmentAt: iso(NOW - 29 * 60_000) }, null],
    ["time passed 8 days ago", { appointmentAt: iso(NOW - 8 * 24 * H) }, null],
    ["follow-up due earlier today", { stageKey: "first_call_done", followUpAt: iso(NOW - H) }, "follow_up"],
    ["follow-up next week", { stageKey: "first_call_done", followUpAt: iso(NOW + 7 * 24 * H) }, null],
    ["follow-up on a funded deal", { stageKey: "funded", followUpAt: iso(NOW - H) }, null],
    ["future appointment", { appointmentAt: iso(NOW + 24 * H) }, null],
  ] as const)("%s", (_name, over, want) => {
    expect(worthReason(deal(over as Partial<Deal>), NOW)).toBe(want);
  });
});

describe("worthACall", () => {
  it("sorts by reason order, then newest first", () => {
    const list = worthACall(
      [
        deal({ id: "follow", stageKey: "first_call_done", followUpAt: iso(NOW - H) }),
        deal({ id: "old-resched", stageKey: "reschedule", createdAt: iso(NOW - 100 * H) }),
        deal({ id: "new-resched", stageKey: "reschedule", createdAt: iso(NOW - 2 * H) }),
        deal({ id: "noshow", stageKey: "no_show", appointmentAt: iso(NOW - 24 * H) }),
        deal({ id: "fine", appointmentAt: iso(NOW + 24 * H) }),
      ],
      NOW,
    );
    expect(list.map((w) => w.deal.id)).toEqual(["noshow", "new-resched", "old-resched", "follow"]);
    expect(list[0].text).toBe("No-show. Call to rebook.");
  });
});

describe("bookingAction", () => {
  it.each([
    ["no time", {}, "Book a time"],
    ["stage new even with a time", { stageKey: "new", appointmentAt: iso(NOW + H) }, "Book a time"],
    ["time passed", { appointmentAt: iso(NOW - H) }, "Rebook"],
    ["canceled", { appointmentAt: iso(NOW + H), appointmentCanceledAt: iso(NOW - H) }, "Rebook"],
    ["future time", { appointmentAt: iso(NOW + H) }, "Move the time"],
    ["funded", { stageKey: "funded", appointmentAt: iso(NOW - H) }, null],
    ["lost, time passed", { stageKey: "lost", appointmentAt: iso(NOW - H) }, null],
    ["disqualified, canceled", { stageKey: "disqualified", appointmentCanceledAt: iso(NOW - H) }, null],
  ] as const)("%s", (_n, over, want) => {
    expect(bookingAction(deal(over as Partial<Deal>), NOW)).toBe(want);
  });
});

describe("groupDeals", () => {
  it("follows the stage positions, drops empty stages and puts the latest change first", () => {
    const stages: Stage[] = [
      { stageKey: "no_show", label: "No-show", position: 3, isFinal: false },
      { stageKey: "new", label: "New", position: 0, isFinal: false },
      { stageKey: "funded", label: "Funded", position: 8, isFinal: true },
    ];
    const groups = groupDeals(
      [
        deal({ id: "a", stageKey: "no_show", stageUpdatedAt: iso(NOW - 5 * H) }),
        deal({ id: "b", stageKey: "new" }),
        deal({ id: "c", stageKey: "no_show", stageUpdatedAt: iso(NOW - H) }),
      ],
      stages,
    );
    expect(groups.map((g) => [g.stage.stageKey, g.deals.map((d) => d.id)])).toEqual([
      ["new", ["b"]],
      ["no_show", ["c", "a"]],
    ]);
  });
});

describe("dealGroups", () => {
  const stages: Stage[] = [
    { stageKey: "new", label: "New", position: 0, isFinal: false },
    { stageKey: "appointment_set", label: "Appointment set", position: 1, isFinal: false },
    { stageKey: "no_show", label: "No-show", position: 3, isFinal: false },
    { stageKey: "lost", label: "Lost", position: 9, isFinal: true },
  ];
  it("puts every deal once, in the group its reason gives, worth a call first", () => {
    const groups = dealGroups(
      [
        deal({ id: "noshow", stageKey: "no_show", appointmentAt: iso(NOW - 24 * H) }),
        deal({ id: "canceled", appointmentAt: iso(NOW + 24 * H), appointmentCanceledAt: iso(NOW - H) }),
        deal({ id: "passed", appointmentAt: iso(NOW - 2 * H) }),
        deal({ id: "booked", appointmentAt: iso(NOW + 48 * H) }),
        deal({ id: "lost", stageKey: "lost", appointmentAt: iso(NOW - 2 * H) }),
      ],
      stages,
      NOW,
    );
    expect(groups.map((g) => [g.label, g.items.map((i) => i.deal.id)])).toEqual([
      ["Worth a call", ["noshow"]],
      ["Canceled", ["canceled"]],
      ["Time passed, no outcome", ["passed"]],
      ["Appointment set", ["booked"]],
      ["Lost", ["lost"]],
    ]);
    const ids = groups.flatMap((g) => g.items.map((i) => i.deal.id));
    expect(new Set(ids).size).toBe(ids.length);
  });
  it("keeps Worth a call when empty and leaves other empty groups out", () => {
    expect(dealGroups([deal({ id: "booked", appointmentAt: iso(NOW + H) })], stages, NOW).map((g) => [g.label, g.items.length])).toEqual([
      ["Worth a call", 0],
      ["Appointment set", 1],
    ]);
  });
});

describe("timeWasTaken", () => {
  it.each([
    [409, "That time was just taken. Pick another time.", true],
    [409, "That time is not open any more. Pick another time.", true],
    [409, "This client already has an open appointment. It is in your deal queue.", false],
    [400, "Pick a time.", false],
    [0, "No connection. Check your signal and try again.", false],
  ])("%i %s", (status, message, want) => expect(timeWasTaken(status, message)).toBe(want));
});
