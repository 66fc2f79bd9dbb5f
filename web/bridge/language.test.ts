// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import {
  CALL_LANGUAGE_KEY,
  currentCallLanguage,
  parseCallLanguage,
  resolveCallLanguage,
  saveCallLanguage,
  speechLocales,
} from "./language";

describe("parseCallLanguage", () => {
  const cases: [unknown, string | null][] = [
    ["en", "en"],
    ["  English ", "en"],
    ["en-US", "en"],
    ["EN_gb", "en"],
    ["es", "es"],
    ["Spanish", "es"],
    ["Español", "es"],
    ["espanol", "es"],
    ["es-MX", "es"],
    ["es_419", "es"],
    ["both", "both"],
    ["AUTO", "both"],
    ["en+es", "both"],
    ["es+en", "both"],
    ["eng", null],
    ["esp", null],
    ["en es", null],
    ["fr", null],
    ["", null],
    [null, null],
    [42, null],
  ];
  it.each(cases)("%j reads as %j", (input, want) => {
    expect(parseCallLanguage(input)).toBe(want);
  });
});

describe("the language in effect", () => {
  beforeEach(() => localStorage.clear());

  it("prefers the account, then the device, then English", () => {
    localStorage.setItem(CALL_LANGUAGE_KEY, "es");
    expect(resolveCallLanguage({ call_language: "both" })).toBe("both");
    expect(resolveCallLanguage({ callLanguage: "english" })).toBe("en");
    expect(resolveCallLanguage({ call_language: "klingon" })).toBe("es");
    localStorage.setItem(CALL_LANGUAGE_KEY, "nonsense");
    expect(resolveCallLanguage(null)).toBe("en");
    expect(currentCallLanguage()).toBe("en");
  });

  it("saves at once and writes the device setting", () => {
    saveCallLanguage("es");
    expect(currentCallLanguage()).toBe("es");
    expect(localStorage.getItem(CALL_LANGUAGE_KEY)).toBe("es");
  });

  it("maps languages to speech locales", () => {
    expect(speechLocales("es")).toEqual(["es-US", "es-MX"]);
    expect(speechLocales("both")).toEqual(["en-US", "es-US"]);
    expect(speechLocales("en")).toEqual(["en-US"]);
    expect(speechLocales("xx")).toEqual(["en-US"]);
  });
});
