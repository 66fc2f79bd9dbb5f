// Scripted calls: utterances with times and tracks, and every hit the coach must give (uttId, card,
// shown, heldBackBy, via). One table; each row is a whole call.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { createCoach, type Coach } from "./coach";
import type { CoachInput, Hit } from "./cues";
import { CueMatcher } from "./matcher";
import type { PolicyOptions } from "./policy";
import { FIXTURE_CARDS } from "./testing/fixture-cards";

type Step = [track: string | null, uttId: string | number, text: string, nowS: number, final?: boolean];
type Expected = [uttId: string | number, id: string, shown: boolean, heldBackBy: string | null, via: string];

interface Call {
  name: string;
  options?: PolicyOptions;
  wrapper?: boolean;
  steps: Step[];
  hits: Expected[];
  after?: (c: Coach) => void;
}

function run(coach: Coach, steps: Step[]): [string | number, Hit][] {
  const out: [string | number, Hit][] = [];
  for (const [track, uttId, text, nowS, final = true] of steps) {
    const input: CoachInput = { uttId, text, nowS, final };
    if (track !== null) input.track = track;
    for (const h of coach.evaluate(input)) out.push([uttId, h]);
  }
  return out;
}

const two = { source: "twoTrack" } as const;
const selling = { source: "twoTrack", lane: "selling" } as const;

const CALLS: Call[] = [
  {
    name: "cooldown: the same card waits 30 s (advisor lane, no one-line rule)",
    options: selling,
    steps: [["them", 1, "Is this legit?", 30], ["them", 2, "Wait, is this legit?", 45], ["them", 3, "Honestly, is this legit?", 61]],
    hits: [[1, "obj-is-this-legit", true, null, "trigger"], [2, "obj-is-this-legit", false, "cooldown", "trigger"], [3, "obj-is-this-legit", true, null, "trigger"]],
    after: (c) => expect(c.heldBack).toEqual({ cooldown: 1, cap: 0 }),
  },
  {
    name: "one-line rule: a card shows once per call in the setting lane",
    options: two,
    steps: [["them", 1, "Is this legit?", 30], ["them", 2, "Is this legit?", 90]],
    hits: [[1, "obj-is-this-legit", true, null, "trigger"]],
  },
  {
    name: "cap: two lines in 60 s hold the third, the booking ask still shows",
    options: two,
    steps: [
      ["them", 1, "I have a small pension from the county.", 20],
      ["them", 2, "Is this legit?", 26],
      ["them", 3, "Can you send me something?", 40],
      ["them", 4, "I have a 401k from work too.", 45],
    ],
    hits: [
      [1, "fm-pension", true, null, "trigger"],
      [2, "obj-is-this-legit", true, null, "trigger"],
      [3, "obj-send-me-info", false, "cap", "trigger"],
      [4, "wavv-book-short-window", true, null, "booking"],
    ],
  },
  {
    name: "one-track input refused without speakerFree",
    options: {},
    steps: [[null, 1, "I have a small pension from the county.", 30]],
    hits: [],
    after: (c) => {
      expect(c.speakerState).toBe("needs-two-track");
      expect(c.droppedNoTrack).toBe(1);
    },
  },
  {
    name: "one-track input coached with the oneTrack source",
    options: { source: "oneTrack" },
    steps: [[null, 1, "I have a small pension from the county.", 30]],
    hits: [[1, "fm-pension", true, null, "trigger"]],
    after: (c) => expect(c.speakerState).toBe("ok"),
  },
  {
    name: "pension shows once per call",
    options: two,
    steps: [["them", 1, "I have a small pension from the county.", 30], ["me", 2, "Tell me more.", 60], ["them", 3, "My pension is not much.", 100], ["them", 4, "The union pension, I mean.", 200]],
    // the second mention is more money talk: the booking ask, never the pension card again
    hits: [[1, "fm-pension", true, null, "trigger"], [3, "wavv-book-short-window", true, null, "booking"]],
  },
  {
    name: "pension and 401k in one sentence: one money card, the detector's order",
    options: two,
    steps: [["them", 1, "I have my 401k and my pension.", 30]],
    hits: [[1, "fm-current-401k-only", true, null, "trigger"]],
  },
  {
    name: "voicemail keeps the coach quiet 45 s",
    options: two,
    steps: [
      ["them", 1, "You have reached Bob. Please leave a message after the tone.", 10],
      ["them", 2, "I have a small pension from the county.", 50],
      ["them", 3, "I have a small pension from the county.", 56],
    ],
    hits: [[3, "fm-pension", true, null, "trigger"]],
    after: (c) => expect(c.quieted.voicemail).toBe(2), // the greeting and the sentence inside the quiet
  },
  {
    name: "paperwork: quiet, and a money card waits for the next utterance",
    options: two,
    steps: [
      ["me", 1, "What is your date of birth?", 30],
      ["them", 2, "Is this legit?", 40],
      ["them", 3, "I have a small pension from the county.", 50],
      ["them", 4, "March third.", 60],
      ["them", 5, "Is this legit?", 106],
    ],
    hits: [[4, "wavv-besides-the-check", true, null, "money"], [5, "obj-is-this-legit", true, null, "trigger"]],
    after: (c) => expect(c.quieted.paperwork).toBe(2),
  },
  {
    name: "an opt-out request stops the call",
    options: two,
    steps: [["them", 1, "Please take me off your list.", 30], ["them", 2, "I have a small pension from the county.", 40], ["me", 3, "You can't lose with this one.", 50]],
    hits: [],
  },
  {
    name: "grief holds money on that sentence and the next two",
    options: two,
    steps: [
      ["them", 1, "My husband passed away last spring.", 30],
      ["them", 2, "I have a small pension from the county.", 40],
      ["them", 3, "And my CD comes due in May.", 50],
      ["them", 4, "My 401k is at work.", 60],
    ],
    hits: [[4, "fm-current-401k-only", true, null, "trigger"]],
  },
  {
    name: "a Spanish sentence whose card has no Spanish line shows nothing",
    options: selling,
    steps: [["them", 1, "Tengo todo el dinero en el banco.", 30], ["them", 2, "I keep it all in the bank.", 70]],
    hits: [[2, "test-bank-no-spanish", true, null, "trigger"]],
  },
  {
    name: "short yes within 15 s counts as the client's money",
    options: { source: "oneTrack" },
    steps: [[null, 1, "Do you have a 401k through work?", 30], [null, 2, "Yes.", 35]],
    hits: [[2, "fm-current-401k-only", true, null, "money"]],
  },
  {
    name: "short yes 20 s after the question is refused",
    options: { source: "oneTrack" },
    steps: [[null, 1, "Do you have a 401k through work?", 30], [null, 2, "Yes.", 50]],
    hits: [],
  },
  {
    name: "a guard on the agent's own promise of a rate, at most once per 5 minutes",
    options: two,
    steps: [
      ["me", 1, "You get a ten percent discount on the premium.", 20],
      ["me", 2, "You'd be earning about seven percent on that.", 30],
      ["me", 3, "It grows at eight percent a year.", 100],
      ["them", 4, "Is this legit?", 110],
      ["me", 5, "It grows at eight percent a year.", 340],
    ],
    hits: [[2, "guard-rate", true, null, "guard"], [4, "obj-is-this-legit", true, null, "trigger"], [5, "guard-rate", true, null, "guard"]],
  },
  {
    name: "track swap: the agent's opening on the client's track",
    options: two,
    wrapper: true,
    steps: [
      ["them", 1, "Hi, this is Dana with Harbor Life, calling about the form you sent in.", 3],
      ["me", 2, "Oh yes. I have a small pension from the county.", 30],
      ["them", 3, "Well, you can't lose with this.", 40],
    ],
    hits: [[2, "fm-pension", true, null, "trigger"], [3, "guard-promise", true, null, "guard"]],
    after: (c) => expect((c as unknown as { tracksSwapped: boolean }).tracksSwapped).toBe(true),
  },
  {
    name: "no swap when the opening is on the agent's track",
    options: two,
    wrapper: true,
    steps: [
      ["me", 1, "Hi, this is Dana with Harbor Life, calling about the form you sent in.", 3],
      ["me", 2, "Oh yes. I have a small pension from the county.", 30],
      ["them", 3, "I have a small pension from the county.", 40],
    ],
    hits: [[3, "fm-pension", true, null, "trigger"]],
  },
  {
    name: "swapped tracks, then the opening on the other track: quiet for the call",
    options: two,
    wrapper: true,
    steps: [
      ["them", 1, "Hi, this is Dana with Harbor Life, calling about the form you sent in.", 3],
      ["me", 2, "Hi, this is Dana with Harbor Life, calling about the form you sent in.", 20],
      ["me", 3, "I have a small pension from the county.", 40],
    ],
    hits: [],
  },
  {
    name: "a reused utterance id with new words is a new utterance",
    options: two,
    wrapper: true,
    steps: [
      ["them", 5, "I have a small pension from the county.", 30],
      ["me", 6, "Okay.", 33],
      ["them", 5, "Is this legit?", 40],
    ],
    hits: [[5, "fm-pension", true, null, "trigger"], [5, "obj-is-this-legit", true, null, "trigger"]],
  },
  {
    name: "opening: only the call-me-back cards pass",
    options: two,
    steps: [["them", 1, "Is this legit?", 3], ["them", 2, "I'm driving right now, can you call me back?", 5]],
    hits: [[2, "wavv-book-short-window", true, null, "trigger"]],
    after: (c) => expect(c.quieted.rapport).toBe(1),
  },
  {
    name: "a brush-off closes the booking ask for the call",
    options: two,
    steps: [
      ["them", 1, "I have a small pension from the county.", 20],
      ["them", 2, "No thanks, I'm not interested.", 30],
      ["them", 3, "I have a 401k from work too.", 45],
    ],
    hits: [[1, "fm-pension", true, null, "trigger"], [3, "fm-current-401k-only", true, null, "money"]],
  },
  {
    name: "a yes to a time to talk after a money card gives the booking ask",
    options: two,
    steps: [
      ["them", 1, "I have a small pension from the county.", 20],
      ["me", 2, "Could we talk again tomorrow?", 30],
      ["them", 3, "Yeah, sure.", 40],
    ],
    hits: [[1, "fm-pension", true, null, "trigger"], [3, "wavv-book-short-window", true, null, "booking"]],
  },
  {
    name: "a yes to anything else is not agreement",
    options: two,
    steps: [
      ["them", 1, "I have a small pension from the county.", 20],
      ["me", 2, "Is it cold out there today?", 30],
      ["them", 3, "Yeah, sure.", 40],
    ],
    hits: [[1, "fm-pension", true, null, "trigger"]],
  },
  {
    name: "automated phone prompts are removed and quiet unfinished text for 15 s",
    options: two,
    steps: [
      ["them", 1, "Press 1 for sales. Press 2 for service.", 20],
      ["them", 2, "I'm driving right now, can you call", 25, false],
      ["them", 3, "I have a small pension from the county.", 40],
    ],
    hits: [[3, "fm-pension", true, null, "trigger"]],
  },
  {
    name: "advisor paperwork lets only the paperwork cards through",
    options: selling,
    steps: [["me", 1, "And what's your date of birth?", 30], ["them", 2, "Where do I sign?", 40], ["them", 3, "Is this legit?", 50]],
    hits: [[2, "adv-paper-signature", true, null, "trigger"]],
    after: (c) => expect(c.quieted.paperwork).toBe(1),
  },
  {
    name: "the booking clock runs from the utterance's first shown line",
    options: two,
    steps: [
      ["them", 1, "Is this legit?", 20, false],
      ["them", 1, "Is this legit? I have a 401k from work too.", 24, true],
      ["them", 2, "And I have a pension.", 33],
    ],
    hits: [[1, "obj-is-this-legit", true, null, "trigger"], [1, "fm-current-401k-only", true, null, "money"], [2, "wavv-book-short-window", true, null, "booking"]],
  },
  {
    name: "the money detector's card for the client's own money passes a full cap",
    options: two,
    steps: [["them", 1, "Is this legit?", 30], ["them", 2, "Can you send me something?", 40], ["them", 3, "We rolled everything into a Roth.", 50]],
    hits: [[1, "obj-is-this-legit", true, null, "trigger"], [2, "obj-send-me-info", true, null, "trigger"], [3, "fm-ira-mention", true, null, "money"]],
  },
  {
    name: "Spanish money said in the first person is the client's own",
    options: two,
    steps: [["them", 1, "Tengo un cuatro cero uno k en el trabajo.", 30]],
    hits: [[1, "fm-current-401k-only", true, null, "money"]],
  },
  {
    name: "Spanish money that is negated is not the client's",
    options: two,
    steps: [["them", 1, "No tengo un cuatro cero uno k.", 30], ["them", 2, "Nunca tuve una pensión.", 60], ["them", 3, "Tuve una pensión del condado.", 100]],
    hits: [[3, "wavv-besides-the-check", true, null, "money"]],
  },
  {
    name: "Spanish money of someone else is not",
    options: two,
    steps: [["them", 1, "Mi esposo tiene un cuatro cero uno k en el trabajo.", 30]],
    hits: [],
  },
  {
    name: "after a money line, hearing of annuities is not more money talk; buying one is",
    options: two,
    steps: [
      ["them", 1, "My 401k is at work.", 20],
      ["them", 2, "I've heard of annuities but I don't get them.", 40],
      ["them", 3, "We bought an annuity in 2015 too.", 60],
    ],
    hits: [[1, "fm-current-401k-only", true, null, "trigger"], [3, "wavv-book-short-window", true, null, "booking"]],
  },
  {
    name: "a growing utterance is decided once",
    options: two,
    steps: [
      ["them", 1, "Is this", 30, false],
      ["them", 1, "Is this legit", 31, false],
      ["them", 1, "Is this legit or", 32, false],
      ["them", 1, "Is this legit or not?", 33, true],
    ],
    hits: [[1, "obj-is-this-legit", true, null, "trigger"]],
  },
];

describe("scripted calls", () => {
  test.each(CALLS.map((c) => [c.name, c] as const))("%s", (_, call) => {
    const coach: Coach = call.wrapper ? createCoach(FIXTURE_CARDS, { ...call.options, profileEngine: true }) : new CueMatcher(FIXTURE_CARDS, call.options);
    const got = run(coach, call.steps).filter(([, h]) => h.via !== "profile").map(([u, h]) => [u, h.cue.id, h.shown, h.heldBackBy, h.via]);
    expect(got).toEqual(call.hits);
    call.after?.(coach);
  });
});

describe("determinism", () => {
  const lines = readFileSync(join(__dirname, "testing", "calls", "telling-setting.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  test("the same call replayed twice, and after newCall, gives the same hits", () => {
    const steps: Step[] = lines.map((l) => [l.track, l.uttId, l.text, l.nowS, l.final]);
    const a = createCoach(FIXTURE_CARDS, two);
    const b = createCoach(FIXTURE_CARDS, two);
    const first = JSON.stringify(run(a, steps));
    expect(JSON.stringify(run(b, steps))).toBe(first);
    a.newCall();
    expect(JSON.stringify(run(a, steps))).toBe(first);
    expect(JSON.parse(first).length).toBeGreaterThan(5);
  });
});
