// The built-in card set as shipped: every key, the lane totals, the cooldown, the date, and the
// telling rows word for word. Fails with a list of what is still missing while the content grows.
import { describe, expect, test } from "vitest";
import { BUILT_IN_CARDS, CARD_FILES, demoCueMeta } from "./cards";
import { TELLING_ROWS } from "./testing/fixture-cards";
import { normalize } from "./text";
import { CARD_KEYS, CARD_SET_TOTALS } from "./vocab";

const ids = BUILT_IN_CARDS.map((c) => c.id);

describe("the built-in card set is complete", () => {
  test("every family file is present", () => {
    const missing = CARD_KEYS.map(([f]) => f).filter((f) => !CARD_FILES.includes(f));
    const unknown = CARD_FILES.filter((f) => !CARD_KEYS.some(([k]) => k === f));
    expect({ missing, unknown }, `missing family files: ${missing.join(", ") || "none"}`).toEqual({ missing: [], unknown: [] });
  });

  test("every key is present once, in order, and nothing else", () => {
    const problems: string[] = [];
    for (const [family, keys] of CARD_KEYS) {
      const got = ids.filter((id) => id.slice(0, id.indexOf("-")) === family);
      const missing = keys.filter((k) => !got.includes(k));
      if (!CARD_FILES.includes(family)) problems.push(`${family}: file missing (${keys.length} cards)`);
      else if (missing.length) problems.push(`${family}: missing ${missing.join(", ")}`);
      else if (got.join() !== keys.join()) problems.push(`${family}: cards not in key order`);
    }
    const all = new Set(CARD_KEYS.flatMap(([, k]) => k));
    const extra = ids.filter((id) => !all.has(id));
    if (extra.length) problems.push(`unknown ids: ${extra.join(", ")}`);
    const dup = ids.filter((id, i) => ids.indexOf(id) !== i);
    if (dup.length) problems.push(`duplicate ids: ${dup.join(", ")}`);
    expect(problems, problems.join("\n")).toEqual([]);
  });

  test("394 cards: 117 setting, 130 selling, 147 both; every cooldown 30 s", () => {
    const lanes = { setting: 0, selling: 0, both: 0 } as Record<string, number>;
    for (const c of BUILT_IN_CARDS) lanes[c.lane ?? "both"] = (lanes[c.lane ?? "both"] ?? 0) + 1;
    expect({ count: BUILT_IN_CARDS.length, ...lanes }).toEqual({
      count: CARD_SET_TOTALS.cards,
      setting: CARD_SET_TOTALS.setting,
      selling: CARD_SET_TOTALS.selling,
      both: CARD_SET_TOTALS.both,
    });
    const badCooldown = BUILT_IN_CARDS.filter((c) => c.cooldown_s !== CARD_SET_TOTALS.cooldownS).map((c) => c.id);
    expect(badCooldown).toEqual([]);
    expect(demoCueMeta).toMatchObject({ synced: CARD_SET_TOTALS.synced, count: CARD_SET_TOTALS.cards });
  });

  test.each(TELLING_ROWS.map((r) => [r.id, r] as const))("telling row %s is verbatim", (id, row) => {
    const card = BUILT_IN_CARDS.find((c) => c.id === id);
    expect(card, `${id} is missing`).toBeDefined();
    expect({ lane: card!.lane, stage: card!.stage ?? null, coach_line: card!.coach_line }).toEqual({ lane: row.lane, stage: row.stage, coach_line: row.coach_line });
    expect(card!.patterns.map(normalize)).toEqual(expect.arrayContaining(row.patterns.map(normalize)));
  });
});
