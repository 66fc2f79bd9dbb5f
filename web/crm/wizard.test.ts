import { describe, expect, it } from "vitest";
import { checkEmail, checkStep, DONT_KNOW, formatPhone, reviewErrors, shownAnswer, stepsToAsk } from "./wizard";

describe("formatPhone", () => {
  it.each([
    ["5551234567", "(555) 123-4567"],
    ["1 (555) 123-4567", "(555) 123-4567"],
    ["+1 555.123.4567", "(555) 123-4567"],
    ["25551234567", null], // 11 digits not starting with 1
    ["555123456", null],
    ["", null],
  ])("%j", (raw, want) => expect(formatPhone(raw)).toBe(want));
});

describe("checkEmail", () => {
  it.each([
    ["Pat@Mail.com ", { value: "pat@mail.com" }],
    ["none@gmail.com", { value: DONT_KNOW }],
    ["pat@none.com", { value: DONT_KNOW }],
    ["NA@yahoo.com", { value: DONT_KNOW }],
    ["", { value: DONT_KNOW }],
    ["pat@mail", { error: "Enter an email address like name@example.com." }],
    ["@mail.com", { error: "Enter an email address like name@example.com." }],
    ["pat mail.com", { error: "Enter an email address like name@example.com." }],
  ])("%j", (raw, want) => expect(checkEmail(raw)).toEqual(want));
});

describe("checkStep", () => {
  it.each([
    ["age", "17", true, "Enter an age from 18 to 100."],
    ["age", "18", true, null],
    ["age", "100", true, null],
    ["age", "105", true, "Enter an age from 18 to 100."],
    ["age", "105", false, null],
    ["age", "111", false, "Enter an age from 18 to 110."],
    ["age", "6x", true, "Enter the age in years."],
    ["age", "", true, null],
    ["state", "dc", true, null],
    ["state", "PR", true, "Pick one of the 50 states or DC."],
    ["uncovered", "250,000", true, null],
    ["uncovered", "-5", true, "Enter a whole dollar amount, or choose Don't know."],
    ["uncovered", "12.50", true, "Enter a whole dollar amount, or choose Don't know."],
    ["uncovered", DONT_KNOW, true, null],
    ["money", "", true, "This one is needed."],
    ["money", "Gold bars", true, "Pick one of the choices."],
    ["money", DONT_KNOW, true, null],
    ["expert", "", true, "Pick the financial expert."],
    ["time", "", true, "Pick a time."],
  ] as const)("%s %j (booking %s)", (key, value, booking, want) => {
    expect(checkStep(key, value, booking)).toBe(want);
  });
});

describe("stepsToAsk", () => {
  const keys = (known: object, answers: object, saveOnly = false) =>
    stepsToAsk(known, answers, saveOnly).map((s) => s.key);
  it("asks all 19 questions when nothing is known and no amount is given", () => {
    expect(keys({}, {})).toHaveLength(19);
  });
  it("skips why when an amount is known", () => {
    expect(keys({}, { uncovered: "100000" })).not.toContain("why");
    expect(keys({}, { socialSecurity: "2100" })).not.toContain("why");
    expect(keys({}, { uncovered: DONT_KNOW, socialSecurity: DONT_KNOW })).toContain("why");
  });
  it("skips what a signal already told, but not a known value that fails its check", () => {
    const k = keys({ firstName: "Ada", lastName: "Lane", phone: "5551234567", state: "ZZ" }, {});
    expect(k).not.toContain("firstName");
    expect(k).not.toContain("phone");
    expect(k).toContain("state");
  });
  it("leaves out the expert and the time when saving without booking", () => {
    const k = keys({}, {}, true);
    expect(k).not.toContain("time");
    expect(k).not.toContain("expert");
  });
});

describe("reviewErrors and shownAnswer", () => {
  it("lists what is still missing in step order", () => {
    const errs = reviewErrors({ firstName: "Ada", lastName: "Lane", phone: "555", state: "FL", uncovered: "5000" });
    expect(errs.map((e) => e.key)).toEqual(["expert", "phone", "money", "time"]);
  });
  it.each([
    ["uncovered", "250000", "$250,000"],
    ["phone", "15551234567", "(555) 123-4567"],
    ["email", "none@none.com", DONT_KNOW],
    ["state", "fl", "FL"],
    ["notes", "", "—"],
  ] as const)("%s %j reads %j", (key, v, want) => expect(shownAnswer(key, v)).toBe(want));
});
