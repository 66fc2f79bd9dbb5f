// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import type { NotetakerApi } from "./api";
import { readPending } from "./pending";
import { saveNotes, type SaveInput } from "./save";

beforeEach(() => localStorage.clear());

/** A promise settled from outside, to look at the pending list while the server has not answered. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function input(api: Partial<NotetakerApi>, over: Partial<SaveInput> = {}): SaveInput {
  return {
    api: api as NotetakerApi,
    userId: "u1",
    sessionId: "s1",
    key: "k1",
    local: false,
    clientId: "c1",
    clientName: "Ann",
    summary: { summary: "Talked about the IRA.", notes: "", facts: [] },
    outcome: null,
    consent: null,
    noticeVersion: "v1",
    ...over,
  };
}

const pendingIds = () => readPending("u1").map((n) => n.sessionId);

describe("saving a call's notes", () => {
  it("keeps the note in the pending list until the server confirms it, and drops it then", async () => {
    const end = deferred<{ note_saved?: boolean }>();
    const saving = saveNotes(input({ end: () => end.promise }));
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(pendingIds()).toEqual(["s1"]);
    end.resolve({ note_saved: true });
    await expect(saving).resolves.toMatchObject({ ok: true, filed: true });
    expect(pendingIds()).toEqual([]);
  });

  const kept: [string, Partial<NotetakerApi>, Partial<SaveInput>][] = [
    ["the server fails", { end: async () => Promise.reject(new Error("offline")) }, {}],
    ["the server files no note", { end: async () => ({ note_saved: false }) }, {}],
    ["there is no client to file it on", { end: async () => ({}) }, { clientId: null }],
    ["there is no server", {}, { api: null }],
    ["a device-only call cannot start its server session", { start: async () => Promise.reject(new Error("409")) }, { local: true }],
  ];
  it.each(kept)("keeps the note when %s", async (_name, api, over) => {
    await saveNotes(input(api, over));
    expect(pendingIds()).toEqual(["s1"]);
  });
});
