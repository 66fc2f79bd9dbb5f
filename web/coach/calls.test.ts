// Scripted calls: utterances with times and tracks, and every hit the coach must give (uttId, card,
// shown, heldBackBy, via). One table; each row is a whole call.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { createCoach, CorvinCoach, type Coach } from "./coach";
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
      ["them", 5, "It has about 200 thousand in it.", 58],
    ],
    // a second account is the client's own money (it passes the cap); more money talk then books
    hits: [
      [1, "fm-pension", true, null, "trigger"],
      [2, "obj-is-this-legit", true, null, "trigger"],
      [3, "obj-send-me-info", false, "cap", "trigger"],
      [4, "fm-current-401k-only", true, null, "money"],
      [5, "wavv-book-short-window", true, null, "booking"],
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
    // the one account said again is not yet enough for the booking ask; the pension card never repeats
    hits: [[1, "fm-pension", true, null, "trigger"]],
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
      ["them", 1, "Is this legit? I have a 401k from work and a small pension too.", 24, true],
      ["them", 2, "It has about 90 thousand in it.", 33],
    ],
    hits: [[1, "obj-is-this-legit", true, null, "trigger"], [1, "fm-pension", true, null, "trigger"], [2, "wavv-book-short-window", true, null, "booking"]],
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
    // a second account of their own is money talk: its own question comes before any booking ask
    hits: [[1, "fm-current-401k-only", true, null, "trigger"], [3, "fm-my-money-where", true, null, "money"]],
  },
  {
    name: "a \"no\" in an earlier clause does not negate the money",
    options: two,
    steps: [["me", 1, "Do you have a pension from work?", 20], ["them", 2, "No, I have a 401k at work.", 30]],
    hits: [[2, "fm-current-401k-only", true, null, "trigger"]],
  },
  {
    name: "a negation in the money's own clause does",
    options: two,
    steps: [["me", 1, "Do you have a pension from work?", 20], ["them", 2, "Well, I don't have a 401k at work.", 30]],
    hits: [],
  },
  {
    name: "a loss in the market is a story, not money to place",
    options: two,
    steps: [["them", 1, "We took a beating in the market a few years back.", 30], ["them", 2, "I lost a lot in my 401k in 2008.", 60]],
    hits: [],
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

// Short calls as they happen, with the built-in cards and the live call's own settings (two tracks,
// call-type detection and its quiet opening, the one-line rule on setter calls, the cap, the profile
// engine). Each row: the call, and every hit it must give (shown or held) at the client's sentences.
// A card set or engine change that silences a whole family on real calls shows up here.
type LiveStep = [track: "me" | "them", nowS: number, text: string];
type LiveHit = [nowS: number, id: string, shown: boolean, heldBackBy: string | null, via: string];

const LIVE_CALLS: { name: string; role: "setter" | "advisor"; spanish?: boolean; steps: LiveStep[]; hits: LiveHit[] }[] = [
  {
    name: "setter: retired teacher with a pension and an old 401k",
    role: "setter",
    steps: [
      ["me", 1, "Hi, is this Linda? This is Tom with Harbor Life, you filled out a form online about retirement income."],
      ["them", 7, "Oh yes, I remember that."],
      ["me", 11, "Great. Are you still working or already retired?"],
      ["them", 17, "I'm retired, I taught school for thirty years."],
      ["me", 23, "Congratulations. What are you living on now?"],
      ["them", 31, "I have a pension from the school district and my social security."],
      ["me", 39, "And is there money set aside anywhere else?"],
      ["them", 47, "I've got an old 401k from my last job, maybe eighty thousand."],
      ["me", 55, "Who looks after that for you?"],
      ["them", 63, "Nobody really, I never look at it."],
      ["me", 75, "Could we set up a short call with our specialist?"],
      ["them", 83, "Is this legit? I get a lot of these calls."],
      ["me", 90, "Fair question. I'm licensed in Ohio with Harbor Life."],
      ["them", 110, "Okay. Can you just send me something in the mail?"],
    ],
    hits: [
      [17, "fm-teacher-nonprofit", true, null, "trigger"],
      [31, "fm-pension", true, null, "trigger"], // a new account gets its own question; one account is too early to book
      [47, "fm-old-401k-story", true, null, "trigger"],
      [63, "wavv-never-looked-at-it", false, "cap", "trigger"],
      [83, "obj-is-this-legit", false, "cap", "trigger"],
      [110, "obj-send-me-info", true, null, "trigger"],
    ],
  },
  {
    name: "setter: at work, call back later, has heard of annuities, paycheck talk",
    role: "setter",
    steps: [
      ["me", 1, "Hi Robert, this is Dana with Harbor Life, about the retirement form you sent in."],
      ["them", 6, "Yeah, hi."],
      ["me", 9, "Do you have a couple of minutes?"],
      ["them", 14, "I'm at work right now, can you call me back?"],
      ["me", 19, "Of course. What time is better?"],
      ["them", 25, "I get off at five."],
      ["me", 30, "Before I let you go, what do you have for retirement today?"],
      ["them", 38, "Just my 401k at work."],
      ["me", 90, "Have you looked at other options?"],
      ["them", 100, "I've heard of annuities but I don't really get them."],
      ["me", 106, "That's what the specialist is for."],
      ["them", 115, "My check pays the mortgage and that's about it."],
      ["me", 121, "Understood."],
      ["them", 130, "Sounds good, talk to you at five."],
    ],
    hits: [
      [14, "wavv-book-short-window", true, null, "trigger"],
      [25, "wavv-book-after-work", true, null, "trigger"],
      [38, "fm-current-401k-only", true, null, "trigger"],
      [100, "dq-what-do-you-know-about-it", true, null, "trigger"], // a mention, not an annuity of their own
      // a paycheck is not a benefit check, and the house-payment card is for mortgage calls
    ],
  },
  {
    name: "setter: nothing saved (the agent's own \"retirement\" does not count as the client's money)",
    role: "setter",
    steps: [
      ["me", 1, "Hi Gary, this is Tom with Harbor Life, calling about the retirement form you filled out."],
      ["them", 7, "Yeah, my wife sent that in."],
      ["me", 13, "Great. What do you have set aside for retirement right now?"],
      ["them", 22, "Honestly, not much. We live paycheck to paycheck."],
      ["me", 30, "That's more common than you'd think. Who depends on your paycheck?"],
      ["them", 40, "My wife and our youngest, he's still at home."],
      ["me", 50, "And is there any coverage on you today?"],
      ["them", 60, "Just what I get through work, I think it's one times my salary."],
      ["me", 70, "Would a short call with our specialist help?"],
      ["them", 95, "I'm driving right now, can you call me back?"],
    ],
    hits: [
      [22, "fm-no-money", true, null, "trigger"],
      [60, "dq-work-coverage-early", true, null, "trigger"],
      [95, "wavv-book-short-window", true, null, "trigger"],
    ],
  },
  {
    name: "setter: money named, then paycheck talk (no \"no money\" line after the client named money)",
    role: "setter",
    steps: [
      ["me", 1, "Hi Gary, this is Tom with Harbor Life, calling about the retirement form you filled out."],
      ["them", 7, "Yeah, I have a little in a 401k at work."],
      ["me", 13, "Great. Anything else?"],
      ["them", 40, "No, honestly we live paycheck to paycheck."],
      ["them", 60, "My wife handles the bills."],
    ],
    hits: [[7, "fm-current-401k-only", true, null, "trigger"], [60, "g-who-decided-invested", true, null, "trigger"]],
  },
  {
    name: "setter: mortgage protection",
    role: "setter",
    steps: [
      ["me", 1, "Hi Maria, this is Tom, I'm calling about the mortgage protection you requested."],
      ["them", 7, "Oh right, the mortgage thing."],
      ["me", 12, "How much is left on the house?"],
      ["them", 20, "We still owe about one eighty on it."],
      ["me", 28, "And who brings in the income?"],
      ["them", 36, "My check pays the mortgage and hers does the rest."],
      ["me", 44, "Do you have any coverage now?"],
      ["them", 52, "I already have life insurance through work."],
      ["me", 60, "Good to know."],
      ["them", 72, "Honestly I don't have time for this right now."],
    ],
    hits: [
      [36, "g-paycheck-house-payment", true, null, "trigger"],
      [52, "obj-covered-through-work", true, null, "trigger"],
    ],
  },
  {
    name: "setter: a Spanish-speaking client",
    role: "setter",
    spanish: true,
    steps: [
      ["me", 1, "Hola, habla Dana de Harbor Life, sobre el formulario de jubilación."],
      ["them", 6, "Sí, hola."],
      ["me", 10, "¿Todavía trabaja o ya está jubilado?"],
      ["them", 16, "Estoy jubilado hace dos años."],
      ["me", 22, "¿Y de qué vive ahora?"],
      ["them", 30, "Vivo del seguro social, nada más."],
      ["me", 38, "¿Tiene algo ahorrado?"],
      ["them", 46, "Tengo un cuatro cero uno k del trabajo anterior."],
      ["me", 56, "¿Quién lo maneja?"],
      ["them", 64, "Nadie, nunca lo reviso."],
      ["me", 72, "Le puedo agendar con un especialista."],
      ["them", 90, "Tengo que preguntarle a mi hija primero."],
    ],
    hits: [
      [16, "fm-already-retired", true, null, "trigger"],
      [30, "wavv-besides-the-check", true, null, "trigger"], // the check gets its question before any booking ask
      [46, "fm-old-401k-story", true, null, "money"], // "tengo": the client's own, from an old job
      [64, "wavv-never-looked-at-it", false, "cap", "trigger"],
      [90, "tr-kids-decide", true, null, "trigger"], // "mi hija" reads "my daughter"
    ],
  },
  {
    name: "advisor: a widow with an IRA",
    role: "advisor",
    steps: [
      ["me", 1, "Thanks for making time today, Carol. What made you take this call?"],
      ["them", 8, "My husband passed away last year and I want to do the right thing."],
      ["me", 16, "I'm so sorry. Take your time."],
      ["them", 22, "Thank you, I'm okay."],
      ["me", 28, "Where is most of the money today?"],
      ["them", 36, "Most of what we have is in an IRA at Fidelity."],
      ["me", 44, "About how much is in there?"],
      ["them", 52, "Around three hundred thousand."],
      ["me", 60, "How do you feel about the market right now?"],
      ["them", 72, "We lost a lot in the market in 2008."],
      ["me", 82, "That makes sense."],
      ["them", 96, "I'd have to ask my daughter first."],
      ["them", 160, "Is this legit? My son says to be careful."],
    ],
    hits: [
      [36, "fm-ira-mention", true, null, "trigger"],
      [72, "mkt-lost-money-story", true, null, "trigger"],
      [96, "tr-kids-decide", true, null, "trigger"],
      [160, "obj-is-this-legit", true, null, "trigger"],
    ],
  },
  {
    name: "advisor: objections at the close",
    role: "advisor",
    steps: [
      ["me", 1, "Good to see you again, Frank. Last time we looked at your income gap."],
      ["them", 8, "Right, I remember."],
      ["me", 14, "So the plan covers the gap with the income rider we talked about."],
      ["them", 22, "I don't like annuities, my brother got burned."],
      ["me", 30, "Tell me more about what happened."],
      ["them", 40, "What are the fees on this thing?"],
      ["me", 48, "Good question."],
      ["them", 70, "Let me think about it and talk to my wife."],
      ["me", 78, "Of course."],
      ["them", 100, "Can you email me the details?"],
    ],
    hits: [
      [22, "car-dont-like-annuities", true, null, "trigger"], // inside the first 25 s: the plural ends the opening
      [40, "tgtbt-fees", true, null, "trigger"],
      [70, "qa-own-talk-to-spouse", false, "cap", "trigger"],
      [100, "obj-send-me-info", true, null, "trigger"],
    ],
  },
];

describe("live calls with the built-in cards", () => {
  test.each(LIVE_CALLS.map((c) => [c.name, c] as const))("%s", (_, call) => {
    const corvin = new CorvinCoach({ role: call.role, view: call.role === "advisor" ? "advisor" : "setter" });
    const got: LiveHit[] = [];
    const shown: Hit[] = [];
    call.steps.forEach(([track, nowS, text], i) => {
      for (const h of corvin.evaluate({ track, uttId: i + 1, text, nowS, final: true })) {
        got.push([nowS, h.cue.id, h.shown, h.heldBackBy, h.via]);
        if (h.shown) shown.push(h);
      }
    });
    expect(got).toEqual(call.hits);
    if (call.spanish) expect(shown.every((h) => h.lang === "es" && h.cue.card_version === "es")).toBe(true);
  });
});
