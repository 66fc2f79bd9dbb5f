import { describe, expect, it } from "vitest";
import { ApiError } from "./api";
import { duplicateIn, importDoneText, markDuplicates, matchClient, phoneKey } from "./duplicates";
import type { ImportRow } from "./csv-import";

const BOOK = [
  { id: "c1", name: "Ada Lane", phone: "(555) 123-4567", email: "ada@example.com" },
  { id: "c2", name: "Bo Ray", phone: null, email: "bo@example.com" },
];

describe("matchClient", () => {
  it.each([
    ["the same phone written another way", { phone: "1-555-123-4567" }, { id: "c1", name: "Ada Lane", by: "phone" }],
    ["the same email in capitals", { email: " BO@Example.com " }, { id: "c2", name: "Bo Ray", by: "email" }],
    ["phone checked before email", { phone: "5551234567", email: "bo@example.com" }, { id: "c1", name: "Ada Lane", by: "phone" }],
    ["a phone that is not one matches nothing", { phone: "123" }, null],
    ["nothing to compare", {}, null],
    ["another person", { phone: "5559999999", email: "cy@example.com" }, null],
  ])("%s", (_name, c, want) => expect(matchClient(c, BOOK)).toEqual(want));

  it("reads ten digits, or eleven with a leading 1", () => {
    expect([phoneKey("+1 (555) 123-4567"), phoneKey("555 1234"), phoneKey("25551234567")]).toEqual(["5551234567", null, null]);
  });
});

describe("markDuplicates", () => {
  const row = (line: number, client: ImportRow["client"], errors: string[] = []): ImportRow => ({ line, client, errors });
  it("marks rows already in the book and rows repeated within the file, and leaves bad rows alone", () => {
    const rows = markDuplicates(
      [
        row(2, { firstName: "Ada", lastName: "L", phone: "555.123.4567" }),
        row(3, { firstName: "Cy", lastName: "Dunn", phone: "5550001111" }),
        row(4, { firstName: "Cy", lastName: "Again", phone: "(555) 000-1111" }),
        row(5, { firstName: "", lastName: "", phone: "5551234567" }, ["Row 5: no name."]),
        row(6, { firstName: "Di", lastName: "Fox", email: "di@example.com" }),
      ],
      BOOK,
    );
    expect(rows.map((r) => r.duplicateOf && [r.duplicateOf.id, r.duplicateOf.name, r.duplicateOf.by])).toEqual([
      ["c1", "Ada Lane", "phone"],
      null,
      [null, "Cy Dunn (row 3)", "phone"],
      null,
      null,
    ]);
  });
});

describe("importDoneText", () => {
  it.each([
    [{ imported: 0, skipped: 0, duplicates: 3 }, "Nothing new was added. 3 rows already in your book were skipped."],
    [{ imported: 1, skipped: 1, updated: 2 }, "Imported 1 new contact. 2 clients in your book were updated. 1 more row was refused by the server."],
    [{ imported: 1200, skipped: 0 }, "Imported 1,200 new contacts."],
  ])("%j", (r, want) => expect(importDoneText(r)).toBe(want));
});

describe("duplicateIn", () => {
  const ada = { id: "c1", name: "Ada Lane", by: "phone" };
  it.each([
    ["a refusal naming the client", new ApiError("A client with this phone number is already in your book.", 409, { duplicateOf: ada }), ada],
    ["another conflict", new ApiError("That time was just taken. Pick another time.", 409), null],
    ["a refusal naming no client id", new ApiError("x", 409, { duplicateOf: { name: "Ada" } }), null],
    ["another status", new ApiError("x", 400, { duplicateOf: ada }), null],
    ["not an answer of the server", new Error("offline"), null],
  ])("%s", (_what, err, want) => {
    expect(duplicateIn(err)).toEqual(want);
  });
});
