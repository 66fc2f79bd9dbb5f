// The fixed vocabulary keeps its sizes: a phrase lost or added by an edit shows here.
import { expect, test } from "vitest";
import { CALL_TYPES, PAPERWORK_ALLOW_SELLING, RAPPORT_ALLOW } from "./calltype";
import { CLAUSE_CHECK_SETS } from "./data/checks";
import { ACCOUNT_CARDS, MONEY_KINDS, OLD_PLAN } from "./data/money";
import * as V from "./vocab";

test("table sizes", () => {
  expect({
    mortgage: V.CALL_TYPE_PHRASES.mortgage_protection.length,
    review: V.CALL_TYPE_PHRASES.annual_review.length,
    life: V.CALL_TYPE_PHRASES.life_setting.length,
    advisor: V.CALL_TYPE_PHRASES.advisor_call.length,
    business: V.BUSINESS_PHRASES.length,
    voicemail: V.VOICEMAIL_PHRASES.length,
    paperwork: V.PAPERWORK_PHRASES.length,
    promise: V.GUARD_PROMISE_PHRASES.length,
    promiseAdvisor: V.GUARD_PROMISE_ADVISOR_PHRASES.length,
    explain: V.GUARD_EXPLAIN_PHRASES.length,
    shortYes: V.SHORT_YES.length,
    keys: V.ALL_CARD_KEYS.length,
    families: V.FAMILY_ORDER.length,
    checkSets: CLAUSE_CHECK_SETS.map((s) => s.length),
    accountCards: ACCOUNT_CARDS.length,
    rapportAllow: RAPPORT_ALLOW.length,
    paperworkAllow: PAPERWORK_ALLOW_SELLING.length,
    excluded: CALL_TYPES.map((t) => t.excluded.length),
  }).toEqual({
    mortgage: 13, review: 13, life: 8, advisor: 8, business: 13, voicemail: 19, paperwork: 32, promise: 26, promiseAdvisor: 21, explain: 18,
    shortYes: 13, keys: 394, families: 28, checkSets: [14, 15, 8, 5], accountCards: 20, rapportAllow: 2, paperworkAllow: 8, excluded: [8, 0, 6, 0],
  });
  expect(new Set(V.ALL_CARD_KEYS).size).toBe(394);
});

test("every card named by the engine's tables is a real key", () => {
  const keys = new Set(V.ALL_CARD_KEYS);
  const named = [...ACCOUNT_CARDS, ...MONEY_KINDS.flatMap((k) => k.cards), ...OLD_PLAN.cards, ...RAPPORT_ALLOW, ...PAPERWORK_ALLOW_SELLING, ...CALL_TYPES.flatMap((t) => t.excluded), ...CLAUSE_CHECK_SETS.flat().flatMap((c) => c.cards)];
  expect(named.filter((id) => !keys.has(id))).toEqual([]);
});
