// Guards: nudges on the agent's own words (a promise, a rate, explaining the product). Phrases are
// matched on normalised text; patterns (`res`) on the lower-cased sentence so figures like "7%" count.
import { GUARD_EXPLAIN_PHRASES, GUARD_PROMISE_ADVISOR_PHRASES, GUARD_PROMISE_PHRASES } from "../vocab";

export interface GuardRecord {
  id: string;
  kind: "promise" | "rate" | "explain";
  lane: "setting" | "selling";
  coach_line: string;
  es_line: string;
  phrases: readonly string[];
  res: readonly RegExp[];
  block: RegExp | null;
  /** A phrase hit that also matches this draws nothing unless a percent figure is said. */
  patternBlock: RegExp | null;
  oneTrack: boolean;
  fires: string[];
  quiet: string[];
}

const PERCENT = /(\d+(\.\d+)?\s?(%|percent|per cent))|\b(one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fifteen|twenty)( and a half)? (percent|por ciento)\b/i;
const PRICE_TALK = /\b(discount|discounts|premium|premiums|coverage|death benefit|the policy|your policy|insurance|off the price|monthly payment)\b/i;

export const GUARD_PERCENT = PERCENT;

export const GUARDS: readonly GuardRecord[] = [
  {
    id: "guard-promise",
    kind: "promise",
    lane: "setting",
    coach_line: "Don't promise a result. Book the specialist.",
    es_line: "No prometa un resultado. Agende con el especialista.",
    phrases: GUARD_PROMISE_PHRASES,
    res: [],
    block: null,
    patternBlock: null,
    oneTrack: true,
    fires: ["With this one you can't lose.", "It's completely safe, it can only go up."],
    quiet: ["You can lose a lot in the market, that's what worries people."],
  },
  {
    id: "guard-rate",
    kind: "rate",
    lane: "setting",
    coach_line: "Leave rates to the specialist. Book the call.",
    es_line: "Deje las tasas al especialista. Agende la llamada.",
    phrases: [],
    res: [
      PERCENT,
      /\b(get|getting|earn|earning|grow|growing|make|making)\b[^.?!]{0,30}\b(rate|return|returns|interest)\b/i,
      /\b(the|your) (rate|return|interest rate) (is|would be|will be|comes to)\b/i,
      /\bdoubl(e|es|ing) (your|the|their) money\b/i,
      /\b(move|moving|roll|rolling)\b[^.?!]{0,40}\b(for|to get) (a )?(better |higher |bigger )?(rate|return)\b/i,
    ],
    block: PRICE_TALK,
    patternBlock: null,
    oneTrack: false,
    fires: ["You'd be earning a much better rate than the bank.", "That pays seven percent a year."],
    quiet: ["You get a ten percent discount on the premium."],
  },
  {
    id: "guard-explain",
    kind: "explain",
    lane: "setting",
    coach_line: "Book the specialist, don't explain it.",
    es_line: "Agende con el especialista, no lo explique.",
    phrases: GUARD_EXPLAIN_PHRASES,
    res: [],
    block: null,
    patternBlock: null,
    oneTrack: true,
    fires: ["So the way an annuity works is you hand over a lump sum.", "This one has a surrender charge for the first years."],
    quiet: ["Our specialist will walk you through all of it."],
  },
  {
    id: "guard-promise-advisor",
    kind: "promise",
    lane: "selling",
    coach_line: "Stick to what the contract says.",
    es_line: "Dígale solo lo que dice el contrato.",
    phrases: GUARD_PROMISE_ADVISOR_PHRASES,
    res: [
      /\byou(['\u2019]?ll| will| are going to|['\u2019]?re going to|['\u2019]?d| would) (get|earn|make|see)\b[^.?!]{0,30}(\breturns?\b|\bpercent\b|%)/i,
      /\bdoubl(e|es|ing) (your|the|their) money\b/i,
      /\bguaranteed by the (government|fdic)\b|\bfdic (insured|guaranteed)\b/i,
      /\bset for life\b/i,
      // a projection of returns from the past or an average is a promise all the same
      /\b(historically|on average|averaged?|averaging|typically|usually|have returned|has returned|been returning|been earning)\b[^.?!]{0,50}(\d+(\.\d+)?\s?(%|percent)|\b(one|two|three|four|five|six|seven|eight|nine|ten|twelve)( or (two|three|four|five|six|seven|eight|nine|ten))? percent)/i,
      /\byou(['\u2019]?d| would)( have)? (do|done|be doing|come out|end up) (better|ahead) (than|of) (the |a |your )?(cd|cds|bank|market|savings)\b/i,
    ],
    block: PRICE_TALK,
    patternBlock: /\b(market|stock market|stocks|dow)\b[^.?!]{0,40}\b(goes down|go down|going down|drops?|crash(es)?|falls?|tanks?)\b|\b(goes down|go down|drops?|crash(es)?|falls?|tanks?)\b[^.?!]{0,40}\b(market|stocks)\b/i,
    oneTrack: false,
    fires: ["You'll earn eight percent returns every year.", "Trust me, you'll be set for life.", "Historically these have averaged about six percent a year."],
    quiet: ["If the market goes down, you can't lose what you put in."],
  },
];

export function guardById(id: string): GuardRecord | undefined {
  return GUARDS.find((g) => g.id === id);
}
