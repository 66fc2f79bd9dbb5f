import { describe, expect, it } from "vitest";
import { TEXT_EMPTY, TEXT_TOO_LONG, byLastMessage, checkText, inboxEntries, shownThread } from "./texting";
import type { TextMessage } from "./types";

describe("checkText", () => {
  it.each([
    ["", TEXT_EMPTY],
    ["   \n ", TEXT_EMPTY],
    ["Hi Ada", null],
    ["a".repeat(1600), null],
    ["a".repeat(1601), TEXT_TOO_LONG],
    // Characters, not UTF-16 units: 1,600 emoji are 3,200 units and still one text.
    ["😀".repeat(1600), null],
    ["😀".repeat(1601), TEXT_TOO_LONG],
  ])("%j", (text, error) => expect(checkText(text)).toBe(error));
});

describe("shownThread", () => {
  const msg = (id: string, at: string, from: "us" | "them" = "them"): TextMessage => ({ id, from, text: id, at, status: from === "us" ? "sent" : "received" });
  it("shows texts on their way after the server's, and drops one the server already has", () => {
    const shown = shownThread(
      [msg("b", "2026-03-10T10:00:00Z"), msg("a", "2026-03-10T09:00:00Z"), msg("local-1", "2026-03-10T11:00:00Z", "us")],
      [
        { localId: "local-1", text: "x", at: "2026-03-10T11:00:00Z", status: "sending" },
        { localId: "local-2", text: "y", at: "2026-03-10T08:00:00Z", status: "failed", error: "No connection." },
      ],
    );
    expect(shown.map((m) => [m.id, m.status])).toEqual([["a", "received"], ["b", "received"], ["local-1", "sent"], ["local-2", "failed"]]);
  });
});

describe("conversation order", () => {
  it("puts the latest message first and mixes texts with e-mails", () => {
    const entries = inboxEntries(
      [
        { contactType: "client", contactId: "c1", withName: "Ada", unread: false, updatedAt: "2026-03-01T00:00:00Z", last: "old" },
        { contactType: "client", contactId: "c2", withName: "Bo", unread: true, updatedAt: "2026-03-09T00:00:00Z", last: "new" },
      ],
      [
        { id: "t1", kind: "email", withName: "Cy", subject: "Q", unread: false, updatedAt: "2026-03-05T00:00:00Z", last: "mail" },
        { id: "t2", kind: "sms", withName: "Bo", subject: null, unread: true, updatedAt: "2026-03-10T00:00:00Z", last: "dup" },
      ],
    );
    expect(entries.map((e) => e.key)).toEqual(["sms:c2", "email:t1", "sms:c1"]);
    expect(byLastMessage([{ updatedAt: "1" }, { updatedAt: "3" }, { updatedAt: "2" }]).map((x) => x.updatedAt)).toEqual(["3", "2", "1"]);
  });
});
