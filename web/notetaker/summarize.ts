// Notes from a call's final lines: the facts heard (accounts, amounts, timing, an advisor), a one
// paragraph summary, and the note lines saved with it.
import type { Fact, TranscriptLine } from "./types";
import { joinList } from "./text";

const ACCOUNT_KINDS: [string, RegExp][] = [
  ["401(k)", /\b401\s*\(?\s*k\s*\)?(?![a-z])/i],
  ["403(b)", /\b403\s*\(?\s*b\s*\)?(?![a-z])/i],
  ["IRA", /\b(roth\s+)?iras?\b/i],
  ["CD", /\b(cds?|certificates? of deposit)\b/i],
  ["Pension", /\bpensions?\b/i],
  ["Savings", /\bsavings\b/i],
  ["Brokerage", /\bbrokerage\b/i],
  ["Annuity", /\bannuit(y|ies)\b/i],
];

const UNITS: Record<string, number> = {
  zero: 0, one: 1, a: 1, two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8, nine: 9, ten: 10,
  eleven: 11, twelve: 12, thirteen: 13, fourteen: 14, fifteen: 15, sixteen: 16, seventeen: 17, eighteen: 18,
  nineteen: 19, twenty: 20, thirty: 30, forty: 40, fifty: 50, sixty: 60, seventy: 70, eighty: 80, ninety: 90,
};
const NUMBER_WORD = `(?:${Object.keys(UNITS).join("|")}|hundred)`;
const SPELLED = new RegExp(
  `\\b((?:${NUMBER_WORD}[\\s-]+)*${NUMBER_WORD})\\s+(hundred thousand|thousand|million)\\b`,
  "gi",
);
const FIGURE = /(\$\s?\d[\d,]*(?:\.\d+)?(?:\s?(?:k\b|thousand\b|million\b|grand\b))?|\b\d[\d,]*(?:\.\d+)?\s?(?:k\b|thousand\b|million\b|grand\b)|\b\d{1,3}(?:,\d{3})+\b)/gi;

function wordsToNumber(words: string): number | null {
  let total = 0;
  let current = 0;
  let any = false;
  for (const w of words.toLowerCase().split(/[\s-]+/)) {
    if (w === "hundred") {
      current = (current || 1) * 100;
      any = true;
    } else if (w in UNITS) {
      current += UNITS[w];
      any = true;
    } else if (w) {
      return null;
    }
  }
  total += current;
  return any ? total : null;
}

function dollars(n: number): string {
  return `$${Math.round(n).toLocaleString("en-US")}`;
}

/** The amounts a sentence names, as dollar figures, in the order said. */
export function amountsIn(text: string): string[] {
  return amountsAt(text).map((f) => f.value);
}

function amountsAt(text: string): { at: number; value: string }[] {
  // Account names with digits (401(k), 403(b)) are not amounts.
  const sentence = text.replace(/\b40[13]\s*\(?\s*[kb]\s*\)?(?![a-z])/gi, (m) => " ".repeat(m.length));
  const found: { at: number; value: string }[] = [];
  for (const m of sentence.matchAll(SPELLED)) {
    const n = wordsToNumber(m[1]);
    if (n === null || n === 0) continue;
    const scale = m[2].toLowerCase() === "million" ? 1e6 : m[2].toLowerCase() === "thousand" ? 1e3 : 1e5;
    found.push({ at: m.index ?? 0, value: dollars(n * scale) });
  }
  for (const m of sentence.matchAll(FIGURE)) {
    const raw = m[0].toLowerCase();
    const num = Number.parseFloat(raw.replace(/[$,\s]/g, "").replace(/[a-z]+$/, ""));
    if (!Number.isFinite(num)) continue;
    const scale = /million/.test(raw) ? 1e6 : /(k|thousand|grand)$/.test(raw.trim()) ? 1e3 : 1;
    const value = num * scale;
    // A bare number is an amount only with a dollar sign, a scale word or thousands separators.
    if (value < 1) continue;
    found.push({ at: m.index ?? 0, value: dollars(value) });
  }
  return found.sort((a, b) => a.at - b.at);
}

function kindsIn(sentence: string): { at: number; kind: string }[] {
  const hits: { at: number; kind: string }[] = [];
  for (const [kind, re] of ACCOUNT_KINDS) {
    const m = re.exec(sentence);
    if (m) hits.push({ at: m.index, kind });
  }
  return hits.sort((a, b) => a.at - b.at);
}

const MONTHS = "january|february|march|april|may|june|july|august|september|october|november|december";
const TIMING = new RegExp(
  `\\b(next (?:year|month|spring|summer|fall|autumn|winter)|this (?:year|month|spring|summer|fall|autumn|winter)|in (?:${MONTHS})|in (?:\\d+|a|an|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|a couple of|a few) (?:months?|years?)|soon)\\b`,
  "i",
);
const RETIRING = /\bretir(e|es|ing|ement)\b/i;
const ADVISOR = /\b(my|our) (financial )?(advisor|adviser|planner|broker|guy)\b/i;
const INCOME = /\b(income|need|needs|live on|to live|spend)\b/i;
const PER_MONTH = /\b(a|per) month\b|\bmonthly\b/i;
const PER_YEAR = /\b(a|per) year\b|\byearly\b|\bannually\b/i;

function sentences(text: string): string[] {
  return text
    .split(/(?<=[.!?])\s+/)
    .map((s) => s.trim())
    .filter(Boolean);
}

interface SentenceRead {
  kinds: string[];
  amounts: string[];
  perMonth: boolean;
  perYear: boolean;
  income: boolean;
  timing: string | null;
  advisor: boolean;
}

// What each line's sentences say, kept by text: a long call reads each line once, not on every update.
const READ_CACHE = new Map<string, SentenceRead[]>();
const READ_CACHE_MAX = 20000;

function readLine(text: string): SentenceRead[] {
  const hit = READ_CACHE.get(text);
  if (hit) return hit;
  const out = sentences(text).map((s) => {
    const timing = RETIRING.test(s) && !/\bretired\b/i.test(s) ? (TIMING.exec(s)?.[1].toLowerCase() ?? null) : null;
    return {
      kinds: kindsIn(s).map((k) => k.kind),
      amounts: amountsIn(s),
      perMonth: PER_MONTH.test(s),
      perYear: PER_YEAR.test(s),
      income: INCOME.test(s),
      timing,
      advisor: ADVISOR.test(s),
    };
  });
  if (READ_CACHE.size >= READ_CACHE_MAX) READ_CACHE.clear();
  READ_CACHE.set(text, out);
  return out;
}

export interface Summary {
  summary: string;
  notes: string;
  facts: Fact[];
}

export interface SummarizeInput {
  lines: TranscriptLine[];
  /** The client's name; "the client" when there is none. */
  client?: string | null;
  /** Note lines kept before the facts (consent line, recap). */
  noteLines?: string[];
}

/** Facts, summary and notes from the final lines of a call. */
export function summarize({ lines, client, noteLines = [] }: SummarizeInput): Summary {
  const kinds: string[] = [];
  const amounts: string[] = [];
  const facts: Fact[] = [];
  const add = (key: string, value: string) => {
    if (!facts.some((f) => f.key === key && f.value === value)) facts.push({ key, value });
  };
  let timing: string | null = null;
  let advisor = false;
  let lastKind: string | null = null;
  // In the order given: a resumed call's earlier lines come first, and its times restart at 0.
  const finals = lines.filter((l) => l.final);
  for (const line of finals) {
    for (const r of readLine(line.text)) {
      for (const kind of r.kinds) if (!kinds.includes(kind)) kinds.push(kind);
      // An amount goes with the last account kind named: in this sentence, else earlier in the call.
      if (r.kinds.length) lastKind = r.kinds[r.kinds.length - 1];
      for (const amount of r.amounts) {
        if (r.income && (r.perMonth || r.perYear)) {
          const v = `${amount} a ${r.perMonth ? "month" : "year"}`;
          add("income_need", v);
          if (!amounts.includes(v)) amounts.push(v);
        } else if (r.perMonth) {
          const v = `${amount} a month`;
          add("monthly_income", v);
          if (!amounts.includes(v)) amounts.push(v);
        } else {
          const v = lastKind ? `${amount} (${lastKind})` : amount;
          add("retirement_savings", v);
          if (!amounts.includes(v)) amounts.push(v);
        }
      }
      if (!timing && r.timing) timing = r.timing;
      if (r.advisor) advisor = true;
    }
  }
  if (kinds.length) facts.unshift({ key: "account_types", value: kinds.join(", ") });
  if (timing) add("retirement_timing", timing);
  if (advisor) add("current_advisor", "Has an advisor today");

  const who = client?.trim() || "the client";
  const parts = [kinds.length ? `Talked with ${who} about their ${joinList(kinds)}.` : `Talked with ${who}.`];
  if (amounts.length) parts.push(`Amounts they gave: ${amounts.join(", ")}.`);
  else if (!timing) parts.push("No money or timing details came up.");
  const notes = [...noteLines.filter((l) => l.trim())];
  if (kinds.length) notes.push(`- Accounts: ${kinds.join(", ")}`);
  if (amounts.length) notes.push(`- Amounts: ${amounts.join(", ")}`);
  if (timing) notes.push(`- Retirement timing: ${timing}`);
  if (advisor) notes.push("- Has an advisor today");
  return { summary: parts.join(" "), notes: notes.join("\n"), facts };
}
