import { describe, expect, it } from "vitest";
import { afterStartRefused, checkSessionClient, decideStart, type StartFacts, type StartStep } from "./start";

describe("decideStart", () => {
  const inShell: StartFacts = { sample: false, inShell: true };
  const table: [string, StartFacts, StartStep][] = [
    ["the sample book runs a sample call, in the shell or not", { sample: true, inShell: false }, { kind: "sample" }],
    ["the sample wins over a running call", { sample: true, inShell: true, readopted: true }, { kind: "sample" }],
    ["outside the shell nothing can listen", { sample: false, inShell: false }, { kind: "not-here" }],
    ["first it asks whether a running call can be taken back", inShell, { kind: "ask", fact: "readopted" }],
    ["a call taken back goes live", { ...inShell, readopted: true }, { kind: "live" }],
    ["then it asks whether a permission blocks listening", { ...inShell, readopted: false }, { kind: "ask", fact: "blocked" }],
    ["a blocked microphone stops before anything starts", { ...inShell, readopted: false, blocked: "mic", resume: "nts-1" }, { kind: "cant", blocked: "mic" }],
    ["a cut-off call named by resume is resumed", { ...inShell, readopted: false, blocked: null, resume: "nts-1" }, { kind: "resume", sessionId: "nts-1" }],
    ["otherwise a new session", { ...inShell, readopted: false, blocked: null, resume: null }, { kind: "new" }],
    ["an empty resume is no resume", { ...inShell, readopted: false, blocked: null, resume: "" }, { kind: "new" }],
  ];
  it.each(table)("%s", (_name, facts, step) => expect(decideStart(facts)).toEqual(step));
});

describe("a refused start", () => {
  it.each([
    [404, 0, "device-only"],
    [0, 0, "device-only"],
    [503, 1, "device-only"],
    [409, 0, "retry-new-key"],
    [409, 1, "error"],
    [403, 0, "error"],
    [400, 0, "error"],
  ] as const)("status %d in round %d: %s", (status, round, want) => expect(afterStartRefused(status, round)).toBe(want));
});

describe("the session's client", () => {
  it.each([
    [null, "c2", "ok"],
    [null, null, "ok"],
    ["c1", "c1", "ok"],
    ["c1", "c2", "restart"],
    ["c1", null, "attach"],
    ["c1", undefined, "attach"],
  ] as const)("asked %s, got %s: %s", (asked, got, want) => expect(checkSessionClient(asked, got)).toBe(want));
});
