import { describe, expect, it } from "vitest";
import { sampleBook } from "./sample-data";

describe("sampleBook", () => {
  it("holds 17 clients, 7 open signals and 4 deals in progress, all marked as sample", () => {
    const b = sampleBook(Date.parse("2026-01-14T15:00:00Z"));
    expect(b.payload.book).toMatchObject({ clientCount: 17, openSignalCount: 7, dealsInProgressCount: 4 });
    expect(b.payload.clients).toHaveLength(17);
    expect(b.payload.signals).toHaveLength(7);
    expect(b.payload.deals.filter((d) => !["funded", "lost", "disqualified"].includes(d.stageKey))).toHaveLength(4);
    expect(b.payload.signals.every((s) => s.isSample)).toBe(true);
    const ids = new Set(b.payload.clients.map((c) => c.id));
    expect(b.payload.signals.every((s) => ids.has(s.clientId))).toBe(true);
    expect(b.payload.deals.every((d) => ids.has(d.clientId))).toBe(true);
  });
});
