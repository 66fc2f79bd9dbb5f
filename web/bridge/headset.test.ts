// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { HEADSET_KEY, readHeadset, saveHeadset, startRequest } from "./headset";

describe("startRequest", () => {
  const cases: [string, boolean, Record<string, unknown>][] = [
    ["en", false, { op: "start", language: "en" }],
    ["both", false, { op: "start", language: "both" }],
    ["es", true, { op: "start", language: "es", echoCancel: false }],
  ];
  it.each(cases)("language %s, headset %s", (language, headset, want) => {
    expect(startRequest(language, headset)).toEqual(want);
  });
});

describe("the headset setting", () => {
  beforeEach(() => localStorage.clear());
  it("is off until switched on, and remembered", () => {
    expect(readHeadset()).toBe(false);
    expect(startRequest("en")).toEqual({ op: "start", language: "en" });
    saveHeadset(true);
    expect(localStorage.getItem(HEADSET_KEY)).toBe("on");
    expect(readHeadset()).toBe(true);
    expect(startRequest("en")).toEqual({ op: "start", language: "en", echoCancel: false });
    saveHeadset(false);
    expect(readHeadset()).toBe(false);
  });
  it("reads anything but on as off", () => {
    localStorage.setItem(HEADSET_KEY, "yes");
    expect(readHeadset()).toBe(false);
  });
});
