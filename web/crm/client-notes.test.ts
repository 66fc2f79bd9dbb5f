import { describe, expect, it } from "vitest";
import { callLength, newestFirst, noteMeta } from "./client-notes";

describe("a client's call notes", () => {
  it.each([
    [null, null],
    [-5, null],
    [Number.NaN, null],
    [20_000, "under a minute"],
    [12 * 60000 + 10_000, "12 min"],
    [60 * 60000, "1 h"],
    [65 * 60000, "1 h 5 min"],
  ])("a call of %s ms reads %s", (ms, text) => {
    expect(callLength(ms as number | null)).toBe(text);
  });

  it("lists the newest first and says date, length and outcome", () => {
    const notes = [
      { id: "a", at: "2026-12-01T15:00:00.000Z", text: "old" },
      { id: "b", at: "2026-12-03T15:00:00.000Z", text: "new", durationMs: 300000, outcome: "Signed" },
      { id: "c", at: "2026-12-02T15:00:00.000Z", text: "mid" },
    ];
    expect(newestFirst(notes).map((n) => n.id)).toEqual(["b", "c", "a"]);
    expect(noteMeta(notes[1], () => "Dec 3")).toBe("Dec 3 · 5 min · Outcome: Signed");
    expect(noteMeta(notes[0], () => "Dec 1")).toBe("Dec 1");
  });
});
