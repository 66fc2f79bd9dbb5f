// The live call's side of the coach: feeding transcript lines, the viewer's data rule, and the
// fallback lines when the coach cannot be built.
import { describe, expect, test, vi } from "vitest";
import { CorvinCoach, createCoach, fallbackLine, LiveCorvin, ProfileCoach, type TranscriptLine } from "./coach";
import { corvinDataRule } from "./datarule";
import { CueMatcher } from "./matcher";
import { FIXTURE_CARDS, TELLING_ROWS } from "./testing/fixture-cards";

const PENSION_LINE = TELLING_ROWS[0].coach_line;
const line = (id: number, side: string, text: string, final: boolean, atMs: number): TranscriptLine => ({ id, side, text, final, atMs });

describe("LiveCorvin feeding", () => {
  test("feeds changed lines only, maps sides to tracks, returns the last shown line", () => {
    const live = new LiveCorvin({ role: "setter", cues: FIXTURE_CARDS, profileEngine: false });
    const spy = vi.spyOn(live.corvin!, "evaluate");
    const opening = line(0, "you", "Hi, this is Dana with Harbor Life, calling about the form you sent in.", true, 2000);
    expect(live.onLines([opening])).toBeUndefined();
    const draft = line(1, "them", "I do have a small", false, 30000);
    expect(live.onLines([opening, draft])).toBeUndefined();
    const fin = { ...draft, text: "I do have a small pension from the county.", final: true };
    expect(live.onLines([opening, fin])).toBe(PENSION_LINE);
    // the same lines again: nothing is fed twice
    expect(live.onLines([opening, fin])).toBeUndefined();
    // a final line that changes later is not fed again; carried lines (negative ids) never are
    expect(live.onLines([opening, { ...fin, text: "something else" }, line(-1, "them", "Is this legit?", true, 0)])).toBeUndefined();
    expect(spy.mock.calls.map(([i]) => [i.track, i.uttId, i.final, i.nowS])).toEqual([
      ["me", "0", true, 2],
      ["them", "1", false, 30],
      ["them", "1", true, 30],
    ]);
  });

  test("negative or missing times read as 0; empty text is skipped", () => {
    const live = new LiveCorvin({ cues: FIXTURE_CARDS, profileEngine: false });
    const spy = vi.spyOn(live.corvin!, "evaluate");
    live.onLines([line(3, "them", "   ", true, 100), line(4, "them", "Hello there.", true, -500)]);
    expect(spy.mock.calls.map(([i]) => i.nowS)).toEqual([0]);
  });

  test("a server-coached call runs nothing here", () => {
    const live = new LiveCorvin({ serverCoach: true, cues: FIXTURE_CARDS });
    expect(live.corvin).toBeNull();
    expect(live.onLines([line(1, "them", "I do have a small pension from the county.", true, 30000)])).toBeUndefined();
  });

  test("a coach that cannot be built logs corvin_unavailable and uses the fallback list", () => {
    const log = vi.fn();
    const live = new LiveCorvin({ log, build: () => { throw new Error("no cards"); } });
    expect(log).toHaveBeenCalledWith("corvin_unavailable", "Error: no cards");
    expect(live.usingFallback).toBe(true);
    expect(live.onLines([line(1, "them", "My CD is maturing next month.", true, 1000)])).toBe("Ask what they plan to do when the CD comes due.");
  });
});

describe("fallback list", () => {
  test.each([
    ["I don't really know how that works.", "Has anybody ever walked you through that?"],
    ["The certificate renews in June.", "Ask what they plan to do when the CD comes due."],
    ["I have a 401(k) from work.", "Ask who helps them with that account today."],
    ["I retire next spring.", "Ask what they want that first year of retirement to look like."],
    ["I'm nervous about the market.", "Ask what worries them most about it, then let them talk."],
    ["My CD comes due in March.", "Ask what they plan to do when the CD comes due."],
    ["I have a CD at the bank.", undefined],
    ["I've got a small pension from the county.", "Ask who helps them with that account today."],
    ["Most of it is in my 401(k).", "Ask who helps them with that account today."],
    ["I want to retire next year.", "Ask what they want that first year of retirement to look like."],
    ["The weather is nice.", undefined],
  ])("%j", (text, want) => expect(fallbackLine([line(1, "them", text, true, 0)])).toBe(want));

  test("only the client's last final line counts", () => {
    expect(fallbackLine([line(1, "them", "I'm worried.", true, 0), line(2, "you", "I have a pension.", true, 0)])).toBe("Ask what worries them most about it, then let them talk.");
    expect(fallbackLine([line(1, "them", "I'm worried.", false, 0)])).toBeUndefined();
  });
});

describe("CorvinCoach", () => {
  test.each([
    ["setter", "setter", "life_call", "setting", "setter"],
    ["Advisor", "advisor", "discovery", "selling", "advisor"],
    ["closer", "setter", "life_call", "setting", "closer"],
    ["agent", "advisor", "life_call", "setting", "setter"],
  ])("role %s in view %s", (role, view, callType, lane, viewer) => {
    const c = new CorvinCoach({ role, view, cues: FIXTURE_CARDS });
    expect([c.callType, c.coach.lane, c.viewerRole]).toEqual([callType, lane, viewer]);
  });

  test("a line that reveals record data is held back on a setter's screen and counted", () => {
    const c = new CorvinCoach({ role: "setter", cues: FIXTURE_CARDS });
    const fake = { cue: { id: "p", coach_line: "Home value $450,000. Ask about it." }, pattern: "x", shown: true, heldBackBy: null, via: "profile", origin: "signal_reason" };
    (c as unknown as { coach: { evaluate: () => unknown[] } }).coach.evaluate = () => [fake];
    expect(c.evaluate({ track: "them", uttId: 1, text: "x.", nowS: 1, final: true })).toMatchObject([{ shown: false, heldBackBy: "data_rule" }]);
    expect(c.counts.blocked).toBe(1);
  });

  test("an evaluation that throws counts as failed and gives nothing", () => {
    const c = new CorvinCoach({ cues: FIXTURE_CARDS });
    (c as unknown as { coach: { evaluate: () => never } }).coach.evaluate = () => {
      throw new Error("boom");
    };
    expect(c.evaluate({ track: "them", uttId: 1, text: "x.", nowS: 1, final: true })).toEqual([]);
    expect(c.counts.failed).toBe(1);
  });
});

describe("data rule", () => {
  test.each([
    [{ origin: "transcript", texts: ["Your house is worth $400k"] }, "setter", "life_call", true],
    [{ origin: "signal_reason", texts: ["Worth a quick check-in on where the retirement money sits"] }, "setter", "life_call", true],
    [{ origin: "signal_reason", texts: ["Loan balance 212,000 left"] }, "setter", "life_call", false],
    [{ origin: "signal_reason", texts: ["Owner age 67"] }, "setter", "life_call", false],
    [{ origin: "signal_reason", texts: ["Bought in 2009"] }, "setter", "life_call", false],
    [{ origin: "signal_reason", texts: ["About 250k"] }, "setter", "life_call", false],
    [{ origin: "enrichment", texts: ["Record shows a teacher."] }, "setter", "life_call", false],
    [{ origin: "transcript", fields: { home_value: 1 }, texts: ["x"] }, "setter", "life_call", false],
    [{ origin: "transcript", enrichment: true, texts: ["x"] }, "setter", "life_call", false],
    [{ origin: "enrichment", texts: ["Owner age 67"] }, "advisor", "discovery", true],
    [{ origin: "enrichment", texts: ["Owner age 67"] }, "advisor", "life_call", false],
  ])("%j for %s on %s -> %s", (item, role, callType, want) => expect(corvinDataRule(item, role, callType)).toBe(want));
});

describe("createCoach", () => {
  test("the profile wrapper by default, the matcher alone when asked", () => {
    expect(createCoach(FIXTURE_CARDS, {})).toBeInstanceOf(ProfileCoach);
    expect(createCoach(FIXTURE_CARDS, { profileEngine: false })).toBeInstanceOf(CueMatcher);
  });

  test("a failing profile engine is switched off and the matcher goes on", () => {
    const c = createCoach(FIXTURE_CARDS, { source: "twoTrack" }) as ProfileCoach;
    c.profile!.onSentence = () => {
      throw new Error("engine broke");
    };
    const hits = c.evaluate({ track: "them", uttId: 1, text: "I do have a small pension from the county.", nowS: 30, final: true });
    expect(hits.map((h) => h.cue.id)).toEqual(["fm-pension"]);
    expect(c.profile).toBeNull();
  });
});
