// Text helpers shared by every part of the coach: one normaliser, one whole-word phrase test, and
// the sentence tools the matcher reads transcript text with. No state, no DOM.

/** Lower-case, drop apostrophes, fold every run of non-letters/non-digits (any script) to one space. */
export function normalize(text: string): string {
  return String(text ?? "")
    .toLowerCase()
    .replace(/['\u2019\u2018\u02bc]/g, "")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim();
}

/** Whole-word phrase test on already normalised text. */
export function matches(normText: string, phrase: string): boolean {
  return charIndexOf(normText, phrase) >= 0;
}

/**
 * Character offset of the first whole-word occurrence of phrase in normalised text, or -1. Runs on
 * every card pattern for every transcript update, so it allocates nothing.
 */
export function charIndexOf(normText: string, phrase: string): number {
  if (!phrase) return -1;
  const n = phrase.length;
  let i = normText.indexOf(phrase);
  while (i >= 0) {
    const end = i + n;
    if ((i === 0 || normText.charCodeAt(i - 1) === 32) && (end === normText.length || normText.charCodeAt(end) === 32)) return i;
    i = normText.indexOf(phrase, i + 1);
  }
  return -1;
}

/** Index (in words) of the first whole-word occurrence of phrase in text, or -1. */
export function wordIndexOf(normText: string, phrase: string): number {
  const at = charIndexOf(normText, phrase);
  if (at < 0) return -1;
  let count = 0;
  for (let i = 0; i < at; i++) if (normText.charCodeAt(i) === 32) count++;
  return count;
}

const CONTRACTION_PAIRS: [string, string][] = [
  ["we are", "were"],
  ["i am", "im"],
  ["we have", "weve"],
  ["i have", "ive"],
];

function replaceFirstPhrase(text: string, from: string, to: string): string | null {
  const hay = " " + text + " ";
  const at = hay.indexOf(" " + from + " ");
  if (at < 0) return null;
  return (hay.slice(0, at + 1) + to + hay.slice(at + 1 + from.length)).trim();
}

/** A normalised pattern plus its contraction variants ("i am" <-> "im" ...), never "we are" -> "were". */
export function patternVariants(normPattern: string): string[] {
  const out = [normPattern];
  for (const [long, short] of CONTRACTION_PAIRS) {
    if (long !== "we are") {
      const v = replaceFirstPhrase(normPattern, long, short);
      if (v && !out.includes(v)) out.push(v);
    }
    const back = replaceFirstPhrase(normPattern, short, long);
    if (back && !out.includes(back)) out.push(back);
  }
  return out;
}

const WERE_BEFORE = new Set(
  "retired retiring doing paid good fine okay ok not both looking thinking trying planning going getting still just all married living renting in on at with set comfortable worried scared happy busy".split(
    " ",
  ),
);
const WERE_AFTER = new Set("and but yeah yes so well oh now because cause um uh no okay ok right".split(" "));

/**
 * The second reading of a sentence: "we're", and a "were" that can only mean "we are" (at the start
 * or after a filler word, before a word such as "retired"), read as "we are". Null when it is the same.
 */
export function secondForm(normText: string): string | null {
  const words = normText.split(" ");
  let changed = false;
  const out: string[] = [];
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    if (w === "were" && i + 1 < words.length && WERE_BEFORE.has(words[i + 1]) && (i === 0 || WERE_AFTER.has(words[i - 1]))) {
      out.push("we", "are");
      changed = true;
    } else out.push(w);
  }
  return changed ? out.join(" ") : null;
}

/** The sentence in its normalised forms (the second form only when it differs). */
export interface Forms {
  norm: string;
  alt: string | null;
}

export function forms(text: string): Forms {
  const raw = String(text ?? "").replace(/\bwe['\u2019]re\b/gi, "we are");
  const norm = normalize(raw);
  return { norm, alt: secondForm(norm) };
}

/** The first pattern of the list that matches either form, or null. */
export function firstMatch(f: Forms, patterns: readonly string[]): string | null {
  for (const p of patterns) {
    if (matches(f.norm, p) || (f.alt !== null && matches(f.alt, p))) return p;
  }
  return null;
}

export function anyMatch(f: Forms | string, patterns: readonly string[]): boolean {
  const ff = typeof f === "string" ? { norm: f, alt: null } : f;
  return firstMatch(ff, patterns) !== null;
}

const FINISHED = /[.?!]["'\u201d\u2019)\]]?\s*$/;

/** A sentence is finished when it ends with . ? or ! (a closing quote or bracket may follow). */
export function isFinished(text: string): boolean {
  return FINISHED.test(String(text ?? ""));
}

/** A final utterance that does not end like a sentence gets a full stop. */
export function finishSentence(text: string): string {
  const t = String(text ?? "").trimEnd();
  if (!t) return t;
  return isFinished(t) ? t : t + ".";
}

/** Split text into sentences, keeping the marks. The last piece may be unfinished. */
export function splitSentences(text: string): string[] {
  const out: string[] = [];
  const re = /[^.?!]*[.?!]+["'\u201d\u2019)\]]?/g;
  const t = String(text ?? "");
  let m: RegExpExecArray | null;
  let end = 0;
  while ((m = re.exec(t)) !== null) {
    if (!m[0]) break;
    const s = m[0].trim();
    if (s) out.push(s);
    end = re.lastIndex;
  }
  const rest = t.slice(end).trim();
  if (rest) out.push(rest);
  return out;
}

export function words(norm: string): string[] {
  return norm ? norm.split(" ") : [];
}

export function wordCount(text: string): number {
  return words(normalize(text)).length;
}

/** The last n words of a text (kept raw so sentence marks survive). */
export function lastWords(text: string, n: number): string {
  const parts = String(text ?? "").trim().split(/\s+/);
  return parts.length <= n ? String(text ?? "").trim() : parts.slice(parts.length - n).join(" ");
}

// Normalised first-person words; "ill", "well" and "wed" are left out on purpose (ordinary words).
export const FIRST_PERSON = new Set("i im ive id my mine myself me we weve our ours us".split(" "));

const FP_RAW = /(^|[^\p{L}\p{N}'\u2019])(i|i['\u2019]?m|i['\u2019]ve|ive|i['\u2019]d|i['\u2019]ll|my|mine|myself|me|we|we['\u2019]re|we['\u2019]?ve|we['\u2019]d|we['\u2019]ll|our|ours|us)(?=$|[^\p{L}\p{N}'\u2019])/iu;

/** First-person word present in the raw text ("were" counts only where it reads "we are"). */
export function hasFirstPerson(raw: string, f?: Forms): boolean {
  if (FP_RAW.test(String(raw ?? ""))) return true;
  const ff = f ?? forms(raw);
  return ff.alt !== null && / we are /.test(" " + ff.alt + " ");
}

/** A first-person word within n words before word index at (normalised words). */
export function firstPersonBefore(norm: string, at: number, n: number): boolean {
  const ws = words(norm);
  for (let i = Math.max(0, at - n); i < at; i++) if (FIRST_PERSON.has(ws[i])) return true;
  return false;
}

export function countWord(norm: string, w: string): number {
  let n = 0;
  for (const x of words(norm)) if (x === w) n++;
  return n;
}

export function isQuestion(text: string): boolean {
  return /\?["'\u201d\u2019)\]]?\s*$/.test(String(text ?? "").trim());
}
