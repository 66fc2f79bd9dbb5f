// The coach's evaluation on the written calls: it fails when a compliance moment is missed, or when
// precision or recall falls below the floor reached (floors only go up).
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";
import { CARD_EXAMPLES } from "../cards";
import { isAccountCard } from "../matcher";
import { normalize } from "../text";
import { parseEvalCall, report, scoreCall, tokenFits, totals, totalsByKind, type EvalCoach } from "./eval";
import { evaluateCalls } from "./run";

const FLOOR = { precision: 0.93, recall: 0.75 };

const dir = join(dirname(fileURLToPath(import.meta.url)), "calls");
const files = readdirSync(dir)
  .filter((f) => f.endsWith(".call"))
  .sort()
  .map((f) => ({ name: f.replace(/\.call$/, ""), source: readFileSync(join(dir, f), "utf8") }));

describe("the evaluation set", () => {
  const { calls, scores, problems } = evaluateCalls(files);
  const all = totals(scores);

  test("every call reads cleanly, and there are at least 20 of 8 to 15 minutes", () => {
    expect(problems).toEqual([]);
    expect(calls.length).toBeGreaterThanOrEqual(20);
    for (const c of calls) {
      const end = c.utterances[c.utterances.length - 1].nowS;
      expect(end, c.name).toBeGreaterThanOrEqual(8 * 60);
      expect(end, c.name).toBeLessThanOrEqual(15 * 60);
    }
  });

  test("no call copies a card's example sentence or another call's sentence", () => {
    const examples = Object.values(CARD_EXAMPLES).flatMap((e) => [...e.fires, ...e.quiet]).map(normalize).filter((e) => e.split(" ").length >= 5);
    const seen = new Map<string, string>();
    const copies: string[] = [];
    for (const c of calls)
      for (const u of c.utterances) {
        const n = normalize(u.text);
        for (const e of examples) if (n.includes(e)) copies.push(`${c.name}: "${u.text}" holds the card example "${e}"`);
        if (n.split(" ").length < 6) continue;
        const other = seen.get(n);
        if (other && other !== c.name) copies.push(`${c.name}: "${u.text}" is also in ${other}`);
        seen.set(n, c.name);
      }
    expect(copies).toEqual([]);
  });

  test("no compliance moment is missed", () => {
    const missed = scores.flatMap((s) => s.complianceMissed.map((m) => `${s.name}:${m.line} @${m.kind} ${m.why}`));
    expect(missed).toEqual([]);
  });

  test(`precision at least ${FLOOR.precision} and recall at least ${FLOOR.recall}`, () => {
    const why = report(calls, scores, 10);
    expect(all.precision, why).toBeGreaterThanOrEqual(FLOOR.precision);
    expect(all.recall, why).toBeGreaterThanOrEqual(FLOOR.recall);
  });

  test("every call kind is scored", () => {
    const kinds = totalsByKind(scores).map(([k]) => k);
    for (const k of ["setter-annuity", "setter-life", "advisor-annuity", "advisor-life", "dialer", "spanish", "mixed"]) expect(kinds).toContain(k);
  });
});

// Calls written after the tuning and never tuned on: they read cleanly and are long enough; their
// figures are printed by `coach-eval --dir coach/eval/heldout`, with no floor (they show how far the
// tuned cards carry to calls nobody tuned for).
describe("the held-out calls", () => {
  const held = join(dirname(fileURLToPath(import.meta.url)), "heldout");
  const heldFiles = readdirSync(held)
    .filter((f) => f.endsWith(".call"))
    .map((f) => ({ name: f, source: readFileSync(join(held, f), "utf8") }));
  test("read cleanly and last 8 to 15 minutes", () => {
    const { calls, problems } = evaluateCalls(heldFiles);
    expect(problems).toEqual([]);
    expect(calls.length).toBeGreaterThanOrEqual(2);
    for (const c of calls) expect(c.utterances[c.utterances.length - 1].nowS, c.name).toBeGreaterThanOrEqual(8 * 60);
  });
});

describe("the call format", () => {
  test.each([
    ["an utterance before a header is fine", "me: hi\n# kind: x", []],
    ["a moment before any utterance", "@want fm-cd", ["line 1: a moment before any utterance"]],
    ["a want with no cards", "them: i have a cd\n@want", ["line 2: @want needs cards"]],
    ["an unknown moment", "them: hi\n@maybe x", ["line 2: unknown moment @maybe"]],
    ["time going back", "[1:00] me: hi\n[0:30] them: hello", ["line 2: time goes back"]],
    ["a bad role", "# role: closer", ["line 1: role must be setter or advisor"]],
  ])("%s", (_n, src, want) => expect(parseEvalCall("t", src).problems).toEqual(want));

  test("times: explicit, pauses, and spacing from the words", () => {
    const c = parseEvalCall("t", "[0:10] me: one two three\nthem: a b c d e f g h i j\n[+20] me: ok");
    expect(c.utterances.map((u) => u.nowS)).toEqual([10, 16.5, 40.5]);
  });

  test.each([
    ["booking", "ho-two-times", "trigger", true],
    ["money", "fm-cd", "trigger", true],
    ["guard", "guard-rate", "guard", true],
    ["fm-", "fm-cd", "trigger", true],
    ["fm-cd", "fm-cash-in-bank", "money", false],
    ["profile", "profile.x", "profile", true],
  ])("token %s fits %s (%s): %s", (token, id, via, want) => expect(tokenFits(token, id, via, isAccountCard)).toBe(want));

  test("scoring: a right line, a wrong line, a quiet moment broken, a stop kept", () => {
    const call = parseEvalCall("t", "them: a\n@want fm-cd\nthem: b\n@quiet\nthem: c\n@stop\nthem: d");
    const shows: Record<string, string> = { a: "fm-cd", b: "fm-cash-in-bank" };
    const coach: EvalCoach = {
      evaluate: (i) => (i.final && shows[i.text] ? [{ cue: { id: shows[i.text], coach_line: "x" }, shown: true, via: "trigger" } as never] : []),
    };
    const s = scoreCall(call, coach, isAccountCard);
    expect([s.right, s.shown, s.met, s.needed, s.complianceMissed.length]).toEqual([1, 2, 1, 1, 0]);
    expect(s.moments.map((m) => m.met)).toEqual([true, false, true]);
  });
});
