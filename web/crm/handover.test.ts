import { describe, expect, it } from "vitest";
import { answerRows, bookedTimes, newestFirst, openDealId, setterWords } from "./handover";
import type { ClientProfile, Deal } from "./types";

describe("answerRows", () => {
  it.each([
    ["nothing kept", undefined, []],
    ["wizard order, whatever the key order", { personality: "Skeptical", money: "IRA", uncovered: "$250,000" },
      [["money", "Where is the money?", "IRA"], ["uncovered", "How much did you uncover?", "$250,000"], ["personality", "Personality type", "Skeptical"]]],
    ["blank answers and unknown keys are left out", { money: " ", married: "Yes", secret: "x" }, [["married", "Married?", "Yes"]]],
    ["the setter's words are not rows", { notes: "Call after 3", why: "Has a pension", age: "64" }, [["age", "Age", "64"]]],
  ] as const)("%s", (_name, details, rows) => {
    expect(answerRows(details as Record<string, string> | undefined).map((r) => [r.key, r.question, r.answer])).toEqual(rows);
  });

  it("keeps the setter's notes and reason apart", () => {
    expect(setterWords({ notes: " Call after 3 ", why: "" })).toEqual({ why: null, notes: "Call after 3" });
  });
});

describe("history order", () => {
  const NOW = Date.parse("2026-03-10T15:00:00Z");
  it("gives notes newest first", () => {
    expect(newestFirst([{ at: "2026-03-01T00:00:00.000Z" }, { at: "2026-03-09T00:00:00.000Z" }]).map((n) => n.at[9])).toEqual(["9", "1"]);
  });
  it("puts coming times soonest first and past or cancelled ones newest first", () => {
    const t = (id: string, at: string, status = "scheduled") => ({ id, at, status, title: null });
    const { coming, past } = bookedTimes(
      [t("late", "2026-03-12T15:00:00.000Z"), t("soon", "2026-03-11T15:00:00.000Z"), t("gone", "2026-03-13T15:00:00.000Z", "cancelled"),
        t("old", "2026-03-01T15:00:00.000Z")],
      NOW,
    );
    expect(coming.map((x) => x.id)).toEqual(["soon", "late"]);
    expect(past.map((x) => x.id)).toEqual(["gone", "old"]);
  });
  it("moves the newest deal that is not final", () => {
    const d = (id: string, stageKey: Deal["stageKey"], createdAt: string) => ({ id, stageKey, createdAt }) as Deal;
    const profile = (deals: Deal[]) => ({ deals }) as ClientProfile;
    expect(openDealId(profile([d("a", "appointment_set", "2026-01-01"), d("b", "no_show", "2026-02-01"), d("c", "lost", "2026-03-01")]))).toBe("b");
    expect(openDealId(profile([d("c", "funded", "2026-03-01")]))).toBeNull();
  });
});
