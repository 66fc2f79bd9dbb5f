import { describe, expect, it } from "vitest";
import { redirectFor, type Who } from "./guards";

const out: Who = { signedIn: false, member: false, view: null };
const stranger: Who = { signedIn: true, member: false, view: null };
const setter: Who = { signedIn: true, member: true, view: "setter" };
const advisor: Who = { signedIn: true, member: true, view: "advisor" };

describe("route guards", () => {
  const cases: [string, Who, string | null][] = [
    ["/sign-in", out, null],
    ["/home", out, "/sign-in"],
    ["/", out, "/sign-in"],
    ["/sign-in", stranger, "/no-access"],
    ["/no-access", stranger, null],
    ["/kiv-settings", stranger, "/no-access"],
    ["/sign-in", setter, "/home"],
    ["/no-access", setter, "/home"],
    ["/", advisor, "/today"],
    ["/home", setter, null],
    ["/client/42", setter, null],
    ["/kiv-setter-call", setter, null],
    ["/home", advisor, "/today"],
    ["/today", setter, "/home"],
    ["/lead/7", advisor, null],
    ["/lead/7", setter, "/home"],
    ["/notetaker", advisor, null],
    ["/signal/3", advisor, null],
    ["/account", setter, null],
    ["/kiv-call", setter, "/home"],
    ["/nowhere", advisor, "/today"],
  ];
  it.each(cases)("%s for %j goes to %j", (path, who, want) => {
    expect(redirectFor(path, who)).toBe(want);
  });
});
