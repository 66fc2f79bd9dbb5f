import { beforeAll, describe, expect, it } from "vitest";
import { createCoachSource, loadCoach } from "./coach-source";
import { coveredPoints, defaultPoints, pointMarks } from "./points";
import { cutOffLine, othersText, resumableUntil, resumeText } from "./recovery";
import { recap, savedLine, theirWords } from "./save";
import { cleanParams } from "./open";
import { cutText, matches, newCallKey } from "./text";
import { sayFontSize, keyFacts } from "./live-view";
import type { TranscriptLine } from "./types";

const line = (id: number, side: "you" | "them", text: string, final = true): TranscriptLine => ({ id, side, text, final, atMs: id * 1000 });

describe("the live call's coach", () => {
  beforeAll(async () => {
    await loadCoach();
  });

  it("gives the card's line for a client's pension and keeps it while nothing new shows", () => {
    const coach = createCoachSource({ role: "setter", view: "setter", callLanguage: "en" });
    expect(coach.onLines([line(0, "you", "Is that in a pension?")])).toBeNull();
    const said = [line(1, "them", "Well, I have a small pension from the county.")];
    const shown = coach.onLines(said);
    expect(shown).toBe("Ask: if you pass first, does the pension pay your spouse the same, or does it drop?");
    expect(coach.onLines([...said, line(2, "them", "Anyway.")])).toBeNull();
  });

  it("falls back to the fixed list when the coach cannot be built", () => {
    const logged: string[] = [];
    const coach = createCoachSource({ log: (e) => logged.push(e), build: () => { throw new Error("no cards"); } });
    expect(coach.onLines([line(1, "them", "My CD comes due in March.")])).toBe("Ask what they plan to do when the CD comes due.");
    expect(logged).toEqual(["corvin_unavailable"]);
  });
});

describe("a coach that is still loading", () => {
  it("shows nothing until it is there, then answers from every line so far", async () => {
    const { createCoachSource: fresh } = await import(`./coach-source?loading=${Date.now()}`);
    const coach = fresh({ role: "setter", view: "setter", callLanguage: "en" });
    const said = [line(1, "them", "Well, I have a small pension from the county.")];
    expect(coach.onLines(said)).toBeNull();
    await coach.ready;
    expect(coach.onLines(said)).toBe("Ask: if you pass first, does the pension pay your spouse the same, or does it drop?");
  });
});

describe("points to hit", () => {
  it("marks covered points done, the first open one now", () => {
    const points = defaultPoints();
    const done = coveredPoints(points, ["notice"], [line(1, "them", "It's all in my IRA."), line(2, "you", "What time works, morning or afternoon?", false)]);
    expect(done).toEqual(["notice", "accounts"]);
    expect(pointMarks(points, done)).toEqual(["done", "now", "done", "todo", "todo"]);
  });
  it("a signal's flow needs enough of its key words", () => {
    const points = defaultPoints({ topic: "the policy review", opener: "calling about your policy anniversary", offer: "book a short review with our specialist" });
    expect(points[1].label).toBe("Bring up the policy review");
    expect(points[4].label).toBe("Set the appointment");
    expect(coveredPoints(points, [], [line(1, "you", "About your policy.")])).toEqual([]);
    expect(coveredPoints(points, [], [line(1, "you", "It's your policy anniversary.")])).toEqual(["today"]);
    expect(coveredPoints(points, [], [line(2, "you", "Let me book a review with the specialist.")])).toEqual(["next"]);
  });
});

describe("texts", () => {
  it("matches whole words on normalised text", () => {
    expect(matches("It's in a 401 (k).", "401k")).toBe(true);
    expect(matches("I recorded it", "recorded")).toBe(true);
    expect(matches("unrecorded", "recorded")).toBe(false);
    expect(cutText("abcdef", 4)).toBe("abc…");
    expect(cutText("abc", 4)).toBe("abc");
    expect(newCallKey(36 ** 3)).toMatch(/^ios-1000-[0-9a-z]{14}$/);
    expect(sayFontSize("x".repeat(48))).toBe(28);
    expect(sayFontSize("x".repeat(49))).toBe(22);
    expect(sayFontSize("x".repeat(97))).toBe(17);
  });

  it("keeps only non-empty text parameters", () => {
    expect(cleanParams({ clientId: " c1 ", signalId: "", name: {}, resume: "s1", other: "x", ask: 1 })).toEqual({
      clientId: "c1",
      resume: "s1",
      ask: "1",
    });
  });

  it("key facts: client's first, at most 6, values cut to 48 characters", () => {
    const facts = keyFacts(
      [{ label: "State", value: "FL" }],
      [
        { key: "account_types", value: "401(k)" },
        ...Array.from({ length: 6 }, (_, i) => ({ key: "retirement_savings", value: `$${i}${"0".repeat(60)}` })),
      ],
    );
    expect(facts).toHaveLength(6);
    expect(facts[0]).toEqual({ label: "State", value: "FL" });
    expect(facts[1]).toEqual({ label: "Accounts", value: "401(k)" });
    expect(Array.from(facts[2].value)).toHaveLength(48);
  });
});

describe("saving texts", () => {
  const cases: [number, string | null, boolean, string][] = [
    [3, "Held", true, "Saved: the note, 3 facts and outcome Held."],
    [1, null, true, "Saved: the note and 1 fact."],
    [0, null, true, "Saved: the note."],
    [2, null, false, "Saved: 2 facts. The note was not saved on the file. It is kept on this device in Unfiled notes."],
  ];
  for (const [facts, outcome, filed, want] of cases) it(want, () => expect(savedLine(facts, outcome, filed)).toBe(want));

  it("recaps with the next step the call needs", () => {
    const points = defaultPoints();
    const lines = [line(1, "them", "I have $40,000 in savings."), line(2, "them", "Is that safe?")];
    expect(recap({ points, done: ["notice"], lines, clientName: "Rosa Diaz", outcome: "Held" }).at(-1)).toBe("Outcome: Held.");
    expect(recap({ points, done: ["notice", "next"], lines, clientName: "Rosa Diaz" }).at(-1)).toBe(
      "A next step came up on the call. Book it for Rosa Diaz so it shows in Deals.",
    );
    expect(recap({ points, done: ["notice"], lines, clientName: "Rosa Diaz" }).at(-1)).toBe(
      "Call Rosa Diaz back. Still to cover: Ask where they are today.",
    );
    expect(recap({ points, done: points.map((p) => p.id).filter((id) => id !== "next").concat([]), lines: [], clientName: null }).at(-1)).toBe(
      "Call them back. Still to cover: Set the next step.",
    );
    expect(theirWords(lines)).toEqual(["I have $40,000 in savings."]);
  });
});

describe("cut-off texts", () => {
  const now = Date.UTC(2026, 11, 14, 12);
  it("counts the hours left and the other calls", () => {
    expect(resumeText(now + 5.5 * 3600e3, now)).toBe("You can resume it for 5 more hours.");
    expect(resumeText(now + 1.2 * 3600e3, now)).toBe("You can resume it for 1 more hour.");
    expect(resumeText(now + 20 * 60e3, now)).toBe("You can resume it for less than an hour.");
    expect(othersText(0)).toBeNull();
    expect(othersText(1)).toBe("1 more cut-off call is in Call notes.");
    expect(othersText(3)).toBe("3 more cut-off calls are in Call notes.");
  });
  it("tells when the server still takes the call back", () => {
    const iso = (ms: number) => new Date(ms).toISOString();
    const cases: [string, Parameters<typeof resumableUntil>[0], number | null][] = [
      ["active", { state: "active" }, now + 24 * 3600e3],
      ["interrupted with a resume time", { state: "interrupted", can_resume: true, resume_until: iso(now + 3600e3) }, now + 3600e3],
      ["interrupted, resume time from the cut-off", { state: "recovered", can_resume: true, cut_off_at: iso(now - 3600e3) }, now + 23 * 3600e3],
      ["interrupted, past its time", { state: "interrupted", can_resume: true, resume_until: iso(now - 1) }, null],
      ["interrupted, not resumable", { state: "interrupted", can_resume: false, resume_until: iso(now + 3600e3) }, null],
      ["ended", { state: "ended" }, null],
    ];
    for (const [name, st, want] of cases) expect(resumableUntil(st, now), name).toBe(want);
  });
  it("says where the notes end", () => {
    const start = new Date(2026, 11, 14, 9, 0).getTime();
    expect(cutOffLine([line(0, "them", "a"), { ...line(1, "you", "b"), atMs: 125000 }], start, false)).toBe(
      "This call was cut off (the app closed). The notes run to the last line heard (9:02 AM).",
    );
    expect(cutOffLine([], start, true)).toBe("This call was cut off while saving (the app closed). The notes run to the last line heard (9:00 AM).");
  });
});
