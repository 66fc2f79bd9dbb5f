import { describe, expect, it } from "vitest";
import type { PendingNote } from "./pending";
import { mergeUnfiled } from "./unfiled";

const note = (sessionId: string, extra: Partial<PendingNote> = {}): PendingNote => ({
  sessionId,
  clientId: null,
  clientName: null,
  body: { summary: `device ${sessionId}`, notes: "", facts: [] },
  createdAt: 1000,
  ended: true,
  ctx: {},
  ...extra,
});

describe("the unfiled list", () => {
  it.each([
    ["a device-only note is listed once, with no server copy", [note("local-a", { deviceOnly: true })], [], [["local-a", null]]],
    ["a note ended on the server is listed once, by the device's id", [note("nts-1")], [{ session_id: "nts-1", summary: "s" }], [["nts-1", "nts-1"]]],
    ["a device-only call ended through a fresh session names that session", [note("local-b", { serverId: "nts-2" })], [{ session_id: "nts-2", summary: "s" }], [["local-b", "nts-2"]]],
    ["a note still waiting to be sent is not unfiled", [note("nts-3", { ended: false })], [], []],
    ["the server's own unfiled notes are listed", [], [{ session_id: "nts-4", summary: "s", ended_at: "2026-12-01T10:00:00.000Z" }], [["nts-4", "nts-4"]]],
  ])("%s", (_name, device, server, want) => {
    expect(mergeUnfiled(device, server).map((c) => [c.id, c.serverId])).toEqual(want);
  });
});
