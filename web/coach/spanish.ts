// Spanish sentences: detection, and rewriting of Spanish key phrases to the English words the cards
// are written in. The Spanish coach lines live beside the cards (es_line) and the guards.
import { SPANISH_CARD_LINES } from "./cards";
import { GUARDS } from "./data/guards";
import { SHARED_WORDS, SOY_NOT_BEFORE, SPANISH_EXPLICIT, SPANISH_REWRITES, SPANISH_STRONG, SPANISH_WEAK } from "./data/spanish";
import { matches, normalize, splitSentences } from "./text";

/** The `card_version` every Spanish hit carries. */
export const SPANISH_DRAFT = "es";

const strong = new Set(SPANISH_STRONG.map(normalize));
const weak = new Set(SPANISH_WEAK);
const shared = new Set(SHARED_WORDS);
const soyNot = new Set(SOY_NOT_BEFORE);
const explicit = SPANISH_EXPLICIT.map(normalize);
const rewrites = SPANISH_REWRITES.map(([es, en]) => [normalize(es), en] as const);
const rewriteKeys = rewrites.map(([es]) => es).filter((k) => !strong.has(k) || k.includes(" "));
/** Rewrites by their first word, longest (in words) first, so "mi hija" wins over "hija". */
const rewritesByFirst = new Map<string, { words: string[]; en: string }[]>();
for (const [es, en] of rewrites) {
  const ws = es.split(" ");
  const list = rewritesByFirst.get(ws[0]) ?? [];
  list.push({ words: ws, en });
  rewritesByFirst.set(ws[0], list);
}
for (const list of rewritesByFirst.values()) list.sort((a, b) => b.words.length - a.words.length);

const has = matches;

/** Is this one sentence Spanish? */
export function isSpanish(sentence: string): boolean {
  const norm = normalize(String(sentence ?? "").replace(/[¿¡]/g, ""));
  if (!norm) return false;
  if (explicit.some((p) => has(norm, p))) return true;
  if (rewriteKeys.some((k) => k.includes(" ") && has(norm, k))) return true;
  const ws = norm.split(" ");
  if (ws.length >= 2 && (ws[0] === "mi" || ws[0] === "mis") && /^\p{L}/u.test(ws[1])) return true;
  let nStrong = 0;
  let nWeak = 0;
  for (let i = 0; i < ws.length; i++) {
    const w = ws[i];
    if (shared.has(w)) continue;
    if (w === "soy") {
      if (!soyNot.has(ws[i + 1] ?? "")) nStrong++;
    } else if (strong.has(w)) nStrong++;
    else if (weak.has(w)) nWeak++;
  }
  const share = (nStrong + nWeak) / ws.length;
  if (nStrong >= 2) return true;
  if (nStrong === 1 && (ws.length <= 6 || share >= 0.5)) return true;
  return nStrong + nWeak >= 3 && share >= 0.5;
}

/**
 * One pass from left to right: at each word the longest key phrase starting there is replaced, and
 * the English it leaves is never read again (so one rewrite cannot undo or split another).
 */
function rewrite(norm: string): string {
  const ws = norm.split(" ");
  const out: string[] = [];
  let i = 0;
  while (i < ws.length) {
    const hit = rewritesByFirst.get(ws[i])?.find((r) => r.words.every((w, k) => ws[i + k] === w));
    if (hit) {
      out.push(speakerOf(hit.en, out));
      i += hit.words.length;
    } else out.push(ws[i++]);
  }
  return out.join(" ");
}

const THIRD_PERSON = /(^| )(husband|wife|son|daughter|el|él|ella|he|she)$/;

/**
 * "trabajo en" reads "I work at", but a recogniser drops the accent of "trabajó" and writes "trabajo"
 * after the person it is about ("mi esposo trabajo en la ciudad"): then the job is that person's.
 */
function speakerOf(en: string, before: readonly string[]): string {
  if (!en.startsWith("i work ")) return en;
  const prev = before.slice(-2).join(" ");
  return THIRD_PERSON.test(prev) ? en.replace(/^i work /, "works ") : en;
}

export interface SpanishReading {
  /** The text with Spanish sentences rewritten to their English key words. */
  text: string;
  /** One flag per sentence of `text`. */
  spanish: boolean[];
}

/** Read a text sentence by sentence; Spanish sentences lose inverted marks and are rewritten. */
export function readSpanish(text: string, allSpanish = false): SpanishReading {
  const parts = splitSentences(String(text ?? ""));
  const spanish: boolean[] = [];
  const out: string[] = [];
  for (const s of parts) {
    const es = allSpanish || isSpanish(s);
    spanish.push(es);
    if (!es) {
      out.push(s);
      continue;
    }
    const mark = /([.?!])["'\u201d\u2019)\]]?\s*$/.exec(s)?.[1] ?? "";
    out.push(rewrite(normalize(s.replace(/[¿¡]/g, ""))) + mark);
  }
  return { text: out.join(" "), spanish };
}

const guardLines = new Map(GUARDS.map((g) => [g.id, g.es_line] as const));

/** The Spanish line of a card or guard, by id. */
export function spanishCardLine(id: string): string | undefined {
  return SPANISH_CARD_LINES[id] ?? guardLines.get(id);
}
