// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { dropPending, pendingKey, putPending, readPending, updatePending, type PendingNote } from "./pending";

const note = (id: string): PendingNote => ({
  sessionId: id,
  clientId: null,
  clientName: null,
  body: { summary: `s ${id}`, notes: "", facts: [] },
  createdAt: 1,
  ended: false,
  ctx: {},
});

beforeEach(() => localStorage.clear());

describe("the pending list", () => {
  it("keeps every note when writes race, in the order they were asked", async () => {
    const writes = [] as Promise<unknown>[];
    for (let i = 0; i < 20; i++) writes.push(putPending("u1", note(`n${i}`)));
    writes.push(dropPending("u1", "n3"));
    await Promise.all(writes);
    const ids = readPending("u1").map((n) => n.sessionId);
    expect(ids).toHaveLength(19);
    expect(ids).not.toContain("n3");
    expect(ids[0]).toBe("n0");
    expect(readPending("other")).toEqual([]);
  });

  it("a failing change does not stop the ones after it", async () => {
    await putPending("u1", note("a"));
    const bad = updatePending("u1", () => {
      throw new Error("boom");
    });
    const good = putPending("u1", note("b"));
    await expect(bad).rejects.toThrow("boom");
    await good;
    expect(readPending("u1").map((n) => n.sessionId)).toEqual(["a", "b"]);
  });

  const corrupt: [string, string][] = [
    ["not JSON", "{oops"],
    ["not a list", '{"sessionId":"x"}'],
    ["a list of something else", '[1,2,3]'],
  ];
  for (const [name, raw] of corrupt) {
    it(`copies a corrupt list aside (${name}) and reads it as empty`, async () => {
      localStorage.setItem(pendingKey("u1"), raw);
      expect(readPending("u1", () => 42)).toEqual([]);
      expect(localStorage.getItem(`${pendingKey("u1")}:corrupt:42`)).toBe(raw);
      await putPending("u1", note("fresh"));
      expect(readPending("u1").map((n) => n.sessionId)).toEqual(["fresh"]);
      expect(localStorage.getItem(`${pendingKey("u1")}:corrupt:42`)).toBe(raw);
    });
  }

  it("uses anon when nobody is signed in", () => {
    expect(pendingKey(null)).toBe("kiv.notetaker.pending.anon");
  });
});
