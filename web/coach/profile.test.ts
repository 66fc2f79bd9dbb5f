// The client profile engine: what it reads from the client's words and when it offers a line.
import { describe, expect, test } from "vitest";
import { createCoach, type ProfileCoach } from "./coach";
import { CAREERS } from "./data/careers";
import { findCareer, profileConfig, ProfileEngine, profileReady, spanishProfileLine } from "./profile";
import { FIXTURE_CARDS } from "./testing/fixture-cards";

describe("career map", () => {
  test("45 careers, unique keys, every group has lines", () => {
    expect(CAREERS).toHaveLength(45);
    expect(new Set(CAREERS.map((c) => c.key)).size).toBe(45);
    for (const c of CAREERS) expect(profileConfig.careerLines[c.group], c.key).toBeDefined();
  });

  test.each([
    ["I teach third grade", "teacher"],
    ["I drive a truck over the road", "truck_driver"],
    ["I work for the county", "county"],
    ["I'm a nurse at Mercy", "nurse"],
    ["I carry mail for the post office", "postal"],
    ["Soy enfermera", "nurse"],
    ["the weather is nice", null],
  ])("findCareer(%j) = %s", (text, key) => expect(findCareer(text)?.key ?? null).toBe(key));
});

describe("reading the client", () => {
  test.each([
    ["I'm a teacher at the middle school.", "teacher"],
    ["I work at the hospital downtown.", "hospital"],
    ["I'm not a teacher, I just volunteer.", null],
    ["My husband is a teacher.", null],
    ["I always wanted to be a nurse.", null],
  ])("%j -> job %s", (text, key) => {
    const e = new ProfileEngine();
    e.onSentence("client", text, 40);
    expect(e.work?.value.key ?? null).toBe(key);
  });

  test("a spouse's job goes to spouseWork, never the client's slot", () => {
    const e = new ProfileEngine();
    e.onSentence("client", "My husband is a teacher.", 40);
    expect([e.work, e.spouseWork?.value.key]).toEqual([null, "teacher"]);
  });

  test("a bare answer right after the agent's work question needs no anchor", () => {
    const e = new ProfileEngine();
    e.onSentence("agent", "So what do you do for work?", 30);
    e.onSentence("client", "Post office.", 35);
    expect(e.work?.value.key).toBe("postal");
    const late = new ProfileEngine();
    late.onSentence("agent", "And where do you work?", 30);
    late.onSentence("client", "Post office.", 50);
    expect(late.work).toBeNull();
  });

  test("the agent's guess confirmed by a yes", () => {
    const e = new ProfileEngine();
    e.onSentence("agent", "You're a teacher, right?", 30);
    e.onSentence("client", "Yes.", 33);
    expect(e.work?.value.key).toBe("teacher");
  });

  test("stage, helper, household and money", () => {
    const e = new ProfileEngine();
    e.onSentence("client", "I'm retired and my advisor handles my 401k.", 40);
    expect([e.stage?.value, e.helper?.value, e.money.map((m) => m.value)]).toEqual(["retired", "advisor", ["workplace", "managed"]]);
  });
});

describe("choosing a line", () => {
  test("a teacher gets the place line with the school", () => {
    const e = new ProfileEngine();
    const pick = e.onSentence("client", "I'm a teacher at the middle school.", 40);
    expect(pick).toMatchObject({ id: "profile.money_where.teacher", topic: "money_where", line: "Is there a retirement plan through the school?", view: "setter", origin: "signal_reason" });
    expect(pick?.fact).toBeUndefined();
  });

  test("the same line does not come back; another topic is offered later", () => {
    const e = new ProfileEngine();
    e.onSentence("client", "I'm a teacher at the middle school.", 40);
    const next = e.onSentence("client", "I have been a teacher for twenty years at that school now.", 80);
    expect(next?.id).not.toBe("profile.money_where.teacher");
  });

  test("after the booking line in the setter view, no further profile line", () => {
    const e = new ProfileEngine();
    const booking = e.onSentence("client", "I have a 401k through work and some savings.", 40, { bookingAllowed: true });
    expect(booking?.topic).toBe("booking");
    expect(booking?.line).toBe("Would 10 minutes with our specialist to look at that help?");
    expect(e.onSentence("client", "I'm a teacher at the middle school.", 100)).toBeNull();
    expect(e.finished).toBe(true);
  });

  test("nothing on a brush-off or while the cap is full", () => {
    expect(new ProfileEngine().onSentence("client", "I'm a teacher but I'm not interested.", 40)).toBeNull();
    expect(new ProfileEngine().onSentence("client", "I'm a teacher at the middle school.", 40, { capOk: false })).toBeNull();
  });

  test("a record job never reaches the setter's screen; the full view reads it", () => {
    const setter = new ProfileEngine({ role: "setter", enrichment: { occupation: "Teacher", owner_age: 61 } });
    const s = setter.onSentence("client", "I'm retired now and I have a pension.", 40, { callType: "life_call" });
    expect(s?.fact).toBeUndefined();
    expect(s?.knowledge).toBeUndefined();
    const full = new ProfileEngine({ role: "advisor", enrichment: { occupation: "Teacher", owner_age: 61 } });
    const f = full.onSentence("client", "We have some money in savings.", 40, { callType: "discovery" });
    expect(full.viewNow).toBe("full");
    expect(f?.fact).toBe("Record shows a teacher. Ask about 403(b) or state teacher pension.");
    expect(f?.origin).toBe("enrichment");
  });

  test.each([
    [{ employer: "Lakeside Athletic Club", occupation: "nurse" }, "nurse"],
    [{ occupation: "x ".repeat(10), job_title: "teacher" }, "teacher"],
    [{ occupation: "teacher", owner_deceased: true }, null],
  ])("record reading %j", (rec, key) => {
    const e = new ProfileEngine({ role: "advisor" });
    e.setRecord(rec);
    expect(e.record?.career?.key ?? null).toBe(key);
  });
});

describe("configuration and Spanish", () => {
  test("profileReady needs topics, lines, weights and careers", () => {
    expect(profileReady()).toBe(true);
    expect(profileReady({ ...profileConfig, careers: [] })).toBe(false);
    expect(profileReady({ ...profileConfig, lines: { ...profileConfig.lines, gap: "" } })).toBe(false);
  });

  test.each([
    ["Is there a retirement plan through the school?", "school", "¿Tiene un plan de retiro por la escuela?"],
    ["Is there a retirement plan through the plant?", "plant", "¿Tiene un plan de retiro por la planta?"],
    ["Is there a retirement plan through the garage?", "garage", "¿Tiene un plan de retiro por el garage?"],
    ["Ask who helps them with that money.", null, "Pregunte quién le ayuda con ese dinero."],
    ["Do you know how each of those gets taxed?", null, null],
  ])("spanishProfileLine(%j)", (line, place, want) => expect(spanishProfileLine(line, place)).toBe(want));

  test("through the wrapper: a profile line shares the cap and shows in Spanish on a Spanish call", () => {
    const c = createCoach(FIXTURE_CARDS, { source: "twoTrack", callLanguage: "es" }) as ProfileCoach;
    const hits = c.evaluate({ track: "them", uttId: 1, text: "Soy maestra en la escuela del pueblo.", nowS: 40, final: true });
    expect(hits).toMatchObject([{ via: "profile", lang: "es", shown: true, cue: { coach_line: "¿Tiene un plan de retiro por la escuela?", card_version: "es" } }]);
    expect(c.matcher.linesInWindow(41)).toBe(1);
  });
});
