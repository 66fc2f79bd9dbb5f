// The matcher's stages, each on the call state and one sentence, and the pure readings they use.
import { describe, expect, test } from "vitest";
import { agreesToOffer, offersMeeting, offersTwoTimes, settlesTime } from "./booking";
import { BUILT_IN_CARDS } from "./cards";
import { CueMatcher } from "./matcher";
import { isWidowedSentence, scamAsked, soundsLikeQuestion, statedAge } from "./memory";
import { normalize } from "./text";
import { FIXTURE_CARDS } from "./testing/fixture-cards";

const two = { source: "twoTrack" as const, callTypes: false };
type Step = readonly ["me" | "them", string];

/** Feed steps 10 s apart as finished utterances; the shown card ids of the last step. */
function lastShown(m: CueMatcher, steps: readonly Step[], start = 30): string[] {
  let shown: string[] = [];
  steps.forEach(([track, text], i) => {
    shown = m.evaluate({ track, uttId: String(i + 1), text, nowS: start + i * 10, final: true }).filter((h) => h.shown).map((h) => h.cue.id);
  });
  return shown;
}

describe("pure readings", () => {
  test.each([
    ["perfect thursday at one it is", true],
    ["ten works", false], // no clock word: "ten" alone could be anything
    ["one oclock is fine", true],
    ["tuesday at ten", true],
    ["would tomorrow at ten or thursday at two work better", false],
    ["i get off at five", false],
  ])("settlesTime(%s) = %s", (s, want) => expect(settlesTime(normalize(s))).toBe(want));

  test.each([
    ["so what id like to do is set you up with our specialist", true],
    ["would you be open to fifteen minutes with our specialist", true],
    ["the specialist will go over all of it", false], // describes, does not propose
    ["and then ill get you over to the licensed agent", false],
  ])("offersMeeting(%s) = %s", (s, want) => expect(offersMeeting(normalize(s))).toBe(want));

  test.each([
    ["would monday or tuesday evening be better", true],
    ["would you like to talk to him", false],
  ])("offersTwoTimes(%s) = %s", (s, want) => expect(offersTwoTimes(normalize(s))).toBe(want));

  test.each([
    ["okay i guess that would be alright", true],
    ["yeah that sounds good actually lets do it", true],
    ["no i dont think so", false],
    ["maybe some other time", false],
  ])("agreesToOffer(%s) = %s", (s, want) => expect(agreesToOffer(normalize(s))).toBe(want));

  test.each([
    ["sixty eight at my age you start thinking", 68],
    ["im seventy four so im not looking to gamble", 74],
    ["id love sixty two but realistically sixty five", null],
    ["about a hundred and twenty thousand", null],
    ["im 92 years old honey", 92],
  ])("statedAge(%s) = %s", (s, want) => expect(statedAge(normalize(s))).toBe(want));

  test.each([
    ["i guess but let me ask you first is this a scam", true],
    ["is this some kind of scam", true],
    ["this is a scam you people are scammers", false],
    ["ay perdón una pregunta esto es una estafa", true],
  ])("scamAsked(%s) = %s", (s, want) => expect(scamAsked(normalize(s))).toBe(want));

  test.each([
    ["its just me now my husband passed about two years ago", true],
    ["my brother passed last spring", false],
    ["im a widower so my daughter i guess", true],
  ])("isWidowedSentence(%s) = %s", (s, want) => expect(isWidowedSentence(normalize(s))).toBe(want));

  test.each([
    ["what are the fees on something like this", true],
    ["and how do you get paid", true],
    ["we want to sleep on it", false],
  ])("soundsLikeQuestion(%s) = %s", (s, want) => expect(soundsLikeQuestion(s, normalize(s))).toBe(want));
});

describe("trust stage", () => {
  test.each([
    ["please stop calling me", "opt-out"],
    ["this is a scam, you people are scammers", "scam"],
    ["let me ask you first, is this a scam", null],
    ["no you have the wrong number, there's nobody here by that name", "wrong-number"],
    ["it's just me now, my husband passed about two years ago", "hold"],
    ["how did you get my number", "hold"],
    ["i have a 401k at work", null],
  ])("%s -> %s", (text, want) => {
    const m = new CueMatcher(FIXTURE_CARDS, two);
    const said = m.read({ track: "them", uttId: "1", text, nowS: 30, final: true })!;
    m.note(said);
    expect(m.checkTrust(said)).toBe(want);
  });

  test("a brush-off closes booking but lets the sentence through", () => {
    const m = new CueMatcher(FIXTURE_CARDS, two);
    const said = m.read({ track: "them", uttId: "1", text: "no thanks, i'm not interested", nowS: 30, final: true })!;
    m.note(said);
    expect(m.checkTrust(said)).toBe(null);
    expect(m.trust.bookingClosed).toBe(true);
  });
});

describe("money stage", () => {
  const read = (steps: readonly Step[]) => {
    const m = new CueMatcher(FIXTURE_CARDS, two);
    steps.slice(0, -1).forEach(([track, text], i) => m.evaluate({ track, uttId: String(i + 1), text, nowS: 20 + i * 10, final: true }));
    const [track, text] = steps[steps.length - 1];
    const said = m.read({ track, uttId: "last", text, nowS: 100, final: true })!;
    m.note(said);
    const r = m.money(said);
    return { kinds: r.mentions.map((x) => x.kind), waits: r.waits };
  };
  test.each<[string, readonly Step[], { kinds: string[]; waits: boolean }]>([
    ["own 401k", [["them", "i have a 401k at work"]], { kinds: ["workplace"], waits: false }],
    ["no money holds the sentence", [["them", "i'll tell you right now i don't have any money for you"]], { kinds: [], waits: true }],
    ["a complaint about callers", [["them", "every day somebody wants to talk about my money"]], { kinds: ["general"], waits: true }],
    ["an account to roll into is not held", [["them", "should i roll it into an ira"]], { kinds: [], waits: false }],
    ["imagined money goes on imagined", [["them", "if i won the lottery i'd be set"], ["them", "i'd put it all in a cd"]], { kinds: ["cd"], waits: true }],
    ["and ends when the client speaks plainly", [["them", "if i won the lottery i'd be set"], ["them", "but i do have a cd at the bank"]], { kinds: ["cd"], waits: false }],
    ["an answer to the agent's account question is the client's own", [["me", "and is there a union pension with that"], ["them", "yeah there's the annuity fund and the pension"]], { kinds: ["annuity", "check"], waits: false }],
  ])("%s", (_n, steps, want) => expect(read(steps)).toEqual(want));
});

describe("booking stage", () => {
  test.each<[string, readonly Step[], string[]]>([
    // setter calls hold the way- family, so the setter's own booking ask comes first
    ["a yes to the agent's offer asks which time", [["me", "would you be open to fifteen minutes with our specialist"], ["them", "okay i guess that would be alright"]], ["wavv-book-short-window"]],
    ["a question about the offer leaves it open", [["me", "so what i'd like to do is set you up with our specialist"], ["them", "is she going to try to sell me something"], ["me", "no, she looks at what you have"], ["them", "okay that sounds good"]], ["wavv-book-short-window"]],
    ["two times offered: the client's pick books it", [["me", "would monday or tuesday evening be better"], ["them", "yeah okay"]], []],
    ["once booked, no booking ask", [["me", "would you be open to a quick call with our specialist"], ["them", "sure"], ["me", "perfect thursday at one it is"], ["me", "would you also be open to a quick call with her colleague"], ["them", "sure why not"]], []],
  ])("%s", (_n, steps, want) => expect(lastShown(new CueMatcher(FIXTURE_CARDS, two), steps)).toEqual(want));
});

describe("call memory", () => {
  const built = (lane: "setting" | "selling") => new CueMatcher(BUILT_IN_CARDS, { source: "twoTrack", callTypes: false, lane, role: lane === "selling" ? "advisor" : "setter" });
  test.each<[string, "setting" | "selling", readonly Step[], string, boolean]>([
    ["a widow gets no spouse line on her pension", "setting", [["them", "my husband passed away two years ago"], ["me", "i'm sorry"], ["them", "thank you"], ["me", "of course"], ["them", "i get my pension from the county"]], "fm-pension", false],
    ["a married client does", "setting", [["them", "my husband is retired now"], ["me", "nice"], ["them", "i get my pension from the county"]], "fm-pension", true],
    ["a stated age of 68 keeps the very-old line away", "selling", [["them", "sixty eight, at my age you start thinking about these things"]], "tr-very-old-client", false],
    ["no age stated: it shows", "selling", [["them", "at my age you start thinking about these things"]], "tr-very-old-client", true],
  ])("%s", (_n, lane, steps, id, shows) => expect(lastShown(built(lane), steps).includes(id)).toBe(shows));
});

describe("language stage", () => {
  test("a call held in Spanish shows its lines in Spanish, even on an English sentence", () => {
    const m = new CueMatcher(FIXTURE_CARDS, two);
    const hits: { id: string; lang?: string }[] = [];
    const steps: Step[] = [["me", "buenas tardes, tengo unos minutos para hablar con usted"], ["them", "sí, tengo unos minutos, pero estoy ocupada"], ["me", "usted todavía trabaja o ya está jubilada"], ["them", "okay, my 401k is at work"]];
    steps.forEach(([track, text], i) => {
      for (const h of m.evaluate({ track, uttId: String(i), text, nowS: 30 + i * 10, final: true })) if (h.shown) hits.push({ id: h.cue.id, lang: h.lang });
    });
    expect(hits).toEqual([{ id: "fm-current-401k-only", lang: "es" }]);
  });

  test("an English call stays English", () => {
    const m = new CueMatcher(FIXTURE_CARDS, two);
    const h = m.evaluate({ track: "them", uttId: "1", text: "my 401k is at work", nowS: 30, final: true }).find((x) => x.shown);
    expect(h?.lang).toBeUndefined();
  });
});

describe("card roles from the card data", () => {
  test("a final expense call never shows the house-and-savings agenda opener", () => {
    const run = (opening: string) => {
      const m = new CueMatcher(BUILT_IN_CARDS, { source: "twoTrack", lane: "setting", role: "setter" });
      m.evaluate({ track: "me", uttId: "1", text: opening, nowS: 2, final: true });
      return { type: m.type, shown: m.evaluate({ track: "them", uttId: "2", text: "Yes, I filled that out last week.", nowS: 30, final: true }).filter((h) => h.shown).map((h) => h.cue.id) };
    };
    expect(run("Hi, this is Tasha with Cornerstone Life about the final expense coverage for burial costs.")).toEqual({ type: "life_setting", shown: [] });
    expect(run("Hi, this is Tasha with Cornerstone about the mortgage protection on your home loan.").shown).toEqual(["dq-two-things-agenda-opener"]);
  });
});
