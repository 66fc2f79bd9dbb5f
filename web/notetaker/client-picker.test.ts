import { describe, expect, it } from "vitest";
import { indexClients } from "../crm/public";
import type { ClientRow } from "../server";
import { pickMatches } from "./client-picker";

const row = (id: string, name: string, phone: string | null, city: string | null, state: string | null): ClientRow => ({
  id, name, phone, city, state, email: null, policy: null, nextMoment: null, status: "Watching",
});

const book = indexClients([
  row("a", "Maria Lopez", "(305) 555-0142", "Miami", "FL"),
  row("b", "Mark Lee", "512-555-0199", "Austin", "TX"),
  row("c", "Ana Marsh", null, "Tampa", "FL"),
]);

describe("pickMatches", () => {
  it.each([
    ["", []],
    ["   ", []],
    ["mar", ["a", "b", "c"]],
    ["maria", ["a"]],
    ["305 555", ["a"]],
    ["(512) 555-0199", ["b"]],
    ["tampa", ["c"]],
    ["mar fl", ["a", "c"]],
    ["nobody", []],
  ])("%j offers %j", (query, ids) => {
    expect(pickMatches(book, query).rows.map((r) => r.id)).toEqual(ids);
  });

  it("offers the first few and counts the rest", () => {
    const r = pickMatches(book, "mar", 2);
    expect(r.rows.map((x) => x.id)).toEqual(["a", "b"]);
    expect(r.more).toBe(1);
    expect(pickMatches(book, "maria", 2).more).toBe(0);
  });
});
