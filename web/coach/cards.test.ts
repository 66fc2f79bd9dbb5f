// Every card, guard and trust group proves itself: its example sentences must trigger it, and its
// near misses must not. Content authors: run `npx vitest run coach` from web/.
import { describe, expect, test } from "vitest";
import { CALL_TYPES, isHeldFamily } from "./calltype";
import { CorvinCoach } from "./coach";
import { BUILT_IN_CARDS, CARD_EXAMPLES } from "./cards";
import { compileCues, type Hit } from "./cues";
import { GUARDS } from "./data/guards";
import { TRUST_GROUPS } from "./data/trust";
import { CueMatcher } from "./matcher";
import { isSpanish } from "./spanish";
import { normalize, splitSentences } from "./text";
import { FIXTURE_CARDS } from "./testing/fixture-cards";

const compiled = compileCues(BUILT_IN_CARDS);

/** The lane a card is walked in: its own, or for "both" cards the lane whose calls let it through. */
function walkLane(id: string, lane: string): "setting" | "selling" {
  if (lane === "selling" || lane === "setting") return lane;
  return isHeldFamily(id, "both") ? "selling" : "setting";
}

// One fresh matcher per sentence, the client's track of a two-track call, past the opening, with
// the one-line rule off so a card is judged on its own patterns and checks (not on which of two
// passing cards the live call would prefer).
function hitsFor(id: string, lane: string, sentence: string): Hit[] {
  const l = walkLane(id, lane);
  const m = new CueMatcher(BUILT_IN_CARDS, { lane: l, role: l === "selling" ? "advisor" : "setter", source: "twoTrack", callTypes: false, oneLine: false });
  return m.evaluate({ track: "them", uttId: "1", text: sentence, nowS: 30, final: true });
}

describe("card set compiles cleanly", () => {
  test("no problems", () => {
    expect(compiled.problems).toEqual([]);
  });
});

describe.each(BUILT_IN_CARDS.map((c) => [c.id, c] as const))("card %s", (id, card) => {
  const ex = CARD_EXAMPLES[id] ?? { fires: [], quiet: [] };
  test("has examples", () => {
    expect(ex.fires.length, "at least one `fires` sentence").toBeGreaterThan(0);
    expect(ex.quiet.length, "at least one `quiet` sentence").toBeGreaterThan(0);
  });
  test.each(ex.fires.length ? ex.fires : ["(none)"])("fires: %s", (s) => {
    if (s === "(none)") return;
    const hits = hitsFor(id, card.lane, s);
    const ids = hits.map((h) => `${h.cue.id} via ${h.via} on "${h.pattern}"`);
    expect(hits.some((h) => h.cue.id === id), `expected ${id}; got [${ids.join(", ")}]`).toBe(true);
  });
  test.each(ex.quiet.length ? ex.quiet : ["(none)"])("quiet: %s", (s) => {
    if (s === "(none)") return;
    const hit = hitsFor(id, card.lane, s).find((h) => h.cue.id === id);
    expect(hit, hit ? `${id} fired on "${hit.pattern}"` : "").toBeUndefined();
  });
});

describe.each(GUARDS.map((g) => [g.id, g] as const))("guard %s", (id, g) => {
  const guardHits = (s: string) => {
    const m = new CueMatcher(FIXTURE_CARDS, { lane: g.lane, role: g.lane === "selling" ? "advisor" : "setter", source: "twoTrack" });
    return m.evaluate({ track: "me", uttId: "a", text: s, nowS: 40, final: true });
  };
  test.each(g.fires)("fires: %s", (s) => {
    const hits = guardHits(s);
    expect(hits.map((h) => h.cue.id)).toEqual([id]);
    expect(hits[0]).toMatchObject({ shown: true, heldBackBy: null, via: "guard" });
    expect(hits[0].cue.coach_line).toBe(g.coach_line);
  });
  test.each(g.quiet)("quiet: %s", (s) => {
    expect(guardHits(s).map((h) => h.cue.id)).not.toContain(id);
  });
  test.runIf(g.oneTrack).each(g.fires)("fires on one track too: %s", (s) => {
    const m = new CueMatcher(FIXTURE_CARDS, { lane: g.lane, source: "oneTrack" });
    expect(m.evaluate({ uttId: "a", text: s, nowS: 40, final: true }).map((h) => h.cue.id)).toEqual([id]);
  });
});

describe.each(TRUST_GROUPS.map((g) => [g.id, g] as const))("trust group %s", (id, g) => {
  const after = (s: string) => {
    const m = new CueMatcher(FIXTURE_CARDS, { source: "twoTrack" });
    m.evaluate({ track: "them", uttId: "1", text: s, nowS: 30, final: true });
    return m.trust;
  };
  test.each(g.fires)("fires: %s", (s) => {
    const t = after(s);
    if (g.kind === "stop") expect(t.stopped).toBe(id);
    else if (g.kind === "hold") expect(t.holding).toBe(true);
    else expect(t.bookingClosed).toBe(true);
  });
  test.each(g.quiet)("quiet: %s", (s) => {
    const t = after(s);
    if (g.kind === "stop") expect(t.stopped).not.toBe(id);
    else if (g.kind === "hold") expect(t.holding).toBe(false);
    else expect(t.bookingClosed).toBe(false);
  });
});

// An English example read as Spanish would be rewritten and shown in Spanish (or not at all). The
// examples' Spanish sentences hold none of these English words, so any sentence that does is English.
describe("English examples stay English", () => {
  const ENGLISH = new Set(
    ("i im ive id ill my we were our you your youre the is it its thats and to of that this was have has had do does dont did didnt " +
      "for with on at in be are what when how but just so she they them their about not can cant will would wont there here if or an by from get got been").split(" "),
  );
  const sentences = [
    ...Object.values(CARD_EXAMPLES).flatMap((e) => [...e.fires, ...e.quiet]),
    ...GUARDS.flatMap((g) => [...g.fires, ...g.quiet]),
    ...TRUST_GROUPS.flatMap((g) => [...g.fires, ...g.quiet]),
  ].flatMap((s) => splitSentences(s));
  const english = [...new Set(sentences.filter((s) => normalize(s).split(" ").some((w) => ENGLISH.has(w))))];
  test("there are English examples to check", () => expect(english.length).toBeGreaterThan(1000));
  test("none is read as Spanish", () => {
    expect(english.filter((s) => isSpanish(s))).toEqual([]);
  });
});

// The walk above judges each card alone. On a live call the call type, the quiet opening, the
// one-line rule and the money cards decide too; a change there can silence a family that still
// passes its walk. Each family must still speak: some card of it shows on one of its examples said
// after an ordinary opening, in every kind of call that uses the family. On setter calls a card whose
// every example names an account gives way to the money card by design (cash-sitting-cd to fm-cd,
// which asks the same).
const GIVES_WAY_TO_MONEY = new Set(["cash on setter calls"]);

describe("every family speaks on a live call", () => {
  const setterOut = new Set(CALL_TYPES.find((t) => t.type === "life_setting")!.excluded);
  const coaches = { setter: new CorvinCoach({ role: "setter", view: "setter" }), advisor: new CorvinCoach({ role: "advisor", view: "advisor" }) };
  const families = new Map<string, { role: "setter" | "advisor"; id: string; sentence: string }[]>();
  for (const card of BUILT_IN_CARDS) {
    const roles = card.lane === "setting" ? (["setter"] as const) : card.lane === "selling" ? (["advisor"] as const) : (["setter", "advisor"] as const);
    for (const role of roles) {
      if (role === "setter" && (isHeldFamily(card.id, card.lane) || setterOut.has(card.id))) continue;
      const key = `${card.id.split("-")[0]} on ${role} calls`;
      const list = families.get(key) ?? [];
      for (const sentence of CARD_EXAMPLES[card.id]?.fires ?? []) list.push({ role, id: card.id, sentence });
      families.set(key, list);
    }
  }
  const cases = [...families].filter(([k]) => !GIVES_WAY_TO_MONEY.has(k));
  test.each(cases)("%s", (_, examples) => {
    const speaks = examples.some(({ role, id, sentence }) => {
      const c = coaches[role];
      c.newCall();
      c.evaluate({ track: "me", uttId: 1, text: "Hi, this is Tom with Harbor Life, calling about the retirement form you filled out.", nowS: 1, final: true });
      c.evaluate({ track: "them", uttId: 2, text: "Yes, I remember.", nowS: 8, final: true });
      c.evaluate({ track: "me", uttId: 3, text: "Great, tell me a little about where things stand.", nowS: 14, final: true });
      return c.evaluate({ track: "them", uttId: 4, text: sentence, nowS: 40, final: true }).some((h) => h.cue.id === id && h.shown);
    });
    expect(speaks, `no card of this family showed on any of its ${examples.length} examples`).toBe(true);
  });
});
