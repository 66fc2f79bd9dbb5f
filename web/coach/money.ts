// The money detector: which accounts a sentence names, in the detector's order of kinds, and
// whether they are the speaker's own.
import { MENTION_WORDS, MONEY_KINDS, OLD_JOB_PHRASES, OLD_PLAN, POSSESSION_PHRASES, POSSESSION_VERBS } from "./data/money";
import { FIRST_PERSON, normalize, wordIndexOf, words } from "./text";

export const MY_MONEY_CARD = "fm-my-money-where";

export interface MoneyMention {
  kind: string;
  phrase: string;
  /** Word index of the phrase in the sentence. */
  at: number;
  own: boolean;
  /** Another person's word (his, her, my husband's...) stands near it. */
  others?: boolean;
  /** An account the speaker would move money toward ("roll it into an IRA"), not one they hold. */
  toward?: boolean;
  /** Cards that answer this kind, in order, ending with fm-my-money-where. */
  cards: string[];
}

const kinds = MONEY_KINDS.map((k) => ({ ...k, patterns: k.patterns.map(normalize).sort((a, b) => b.length - a.length) }));
const oldJob = OLD_JOB_PHRASES.map(normalize);
const OTHER_PERSON = new Set(
  ("he she they him them his her their hers theirs son sons daughter daughters husband husbands wife wifes brother sister mom moms dad dads mother mothers father fathers friend friends neighbor neighbors " +
    // Spanish (after the rewrite of family words): his/her/their, he, she, they, and relatives left as said
    "su sus él ella ellos ellas hermano hermana mamá papá amigo amiga vecino vecina").split(" "),
);
/** The speaker in Spanish: the person is in the verb ("tengo un 401k"), so these words say "mine". */
const SPANISH_FIRST_PERSON = new Set(
  "yo mi mis nuestro nuestra nuestros nuestras tengo tenemos tenía teníamos tenia teniamos tuve tuvimos compré compre compramos ahorré ahorre ahorramos cobro cobramos recibo recibimos".split(" "),
);
const isFirstPerson = (w: string) => FIRST_PERSON.has(w) || SPANISH_FIRST_PERSON.has(w);

const findPhrase = wordIndexOf;
const mentionWords = new Set(MENTION_WORDS);
const possessionVerbs = POSSESSION_VERBS.map((p) => words(normalize(p)));
const possessionPhrases = POSSESSION_PHRASES.map((p) => words(normalize(p)));
const SUBJECTS = new Set(["i", "we", "ive", "weve", "id", "wed"]);

/** Does the phrase (as words) end at word index `end`? */
function endsAt(ws: string[], end: number, phrase: string[]): boolean {
  const start = end - phrase.length + 1;
  if (start < 0) return false;
  for (let k = 0; k < phrase.length; k++) if (ws[start + k] !== phrase[k]) return false;
  return true;
}

function subjectBefore(ws: string[], start: number): boolean {
  for (let i = start - 1; i >= Math.max(0, start - 3); i--) if (SUBJECTS.has(ws[i])) return true;
  return false;
}

/**
 * Does the speaker say they hold the account at `at` (`len` words long)? Reading back up to 8 words:
 * another person's word means no, a word of talk about it ("heard", "about") ends the search, a
 * possessive or "sold me" means yes, and so does a possession verb with "i" or "we" just before it.
 * After it: "the annuity (that) we bought".
 */
function isPossessed(ws: string[], at: number, len: number): boolean {
  for (let i = at - 1; i >= Math.max(0, at - 8); i--) {
    if (OTHER_PERSON.has(ws[i])) return false;
    if (mentionWords.has(ws[i])) break;
    if (possessionPhrases.some((p) => endsAt(ws, i, p))) return true;
    const verb = possessionVerbs.find((p) => endsAt(ws, i, p));
    if (verb && subjectBefore(ws, i - verb.length + 1)) return true;
  }
  let j = at + len;
  if (ws[j] === "that" || ws[j] === "which") j++;
  if (!SUBJECTS.has(ws[j] ?? "")) return false;
  for (let k = j + 1; k <= Math.min(ws.length - 1, j + 3); k++) {
    if (possessionVerbs.some((p) => endsAt(ws, k + p.length - 1, p))) return true;
  }
  return false;
}

/**
 * Whose money: reading back from the mention (6 words), the nearest person word decides; with none,
 * a two-track client sentence that speaks in the first person anywhere counts as their own.
 */
/** "roll it into an IRA", "open a Roth": an account the speaker would get, not one they hold. */
const TOWARD = new Set(["into", "to", "open", "opening", "start", "starting", "get", "getting", "buy", "buying", "set", "setting"]);

const NOT_MONEY_AFTER = new Set(["number", "card", "office", "administration", "numbers"]);

const DONE = new Set(["rolled", "moved", "put", "transferred", "switched", "opened", "started", "got", "bought", "set", "went"]);

/** "roll it into an IRA": the account is one to move toward; "we rolled everything into a Roth" is done, theirs now. */
function isToward(ws: string[], at: number): boolean {
  const a = ws[at - 1];
  const toward = TOWARD.has(a) || ((a === "a" || a === "an" || a === "the") && TOWARD.has(ws[at - 2]));
  return toward && !ws.slice(Math.max(0, at - 6), at).some((w) => DONE.has(w));
}

function isOwn(ws: string[], at: number, twoTrack: boolean): boolean {
  if (isToward(ws, at)) return false;
  for (let i = at - 1; i >= Math.max(0, at - 6); i--) {
    if (OTHER_PERSON.has(ws[i])) return false;
    if (isFirstPerson(ws[i])) return true;
  }
  if (/(^| )(i|we) (have|had|got|ve got|still have)( |$)/.test(ws.slice(0, at).join(" "))) return true;
  return twoTrack && ws.some(isFirstPerson) && !ws.slice(Math.max(0, at - 6), at).some((w) => OTHER_PERSON.has(w));
}

/** Card -> account key (the first kind that lists it); unknown cards have no kind. */
export const CARD_ACCOUNT: Readonly<Record<string, string>> = (() => {
  const out: Record<string, string> = { "fm-already-retired": "retired", [MY_MONEY_CARD]: "general" };
  for (const k of [...MONEY_KINDS, OLD_PLAN]) for (const c of k.cards) if (!(c in out)) out[c] = k.kind;
  return out;
})();

/**
 * Mentions of money in one normalised sentence, in the detector's order of kinds. `twoTrack` says the
 * words are known to be the client's, so only another person's possessive makes them not their own.
 */
export function detectMoney(norm: string, twoTrack: boolean): MoneyMention[] {
  const out: MoneyMention[] = [];
  if (!norm) return out;
  const ws = words(norm);
  const hasOldJob = oldJob.some((p) => findPhrase(norm, p) >= 0);
  for (const k of kinds) {
    for (const p of k.patterns) {
      const at = findPhrase(norm, p);
      if (at < 0) continue;
      // "my social security number" is paperwork, not a check
      if (p.endsWith("social security") && NOT_MONEY_AFTER.has(ws[at + words(p).length])) continue;
      const own = k.possession ? isPossessed(ws, at, words(p).length) : isOwn(ws, at, twoTrack);
      const others = ws.slice(Math.max(0, at - 6), at).some((w) => OTHER_PERSON.has(w));
      let kind = k.kind;
      let cards = [...k.cards];
      if (hasOldJob && (kind === "workplace" || kind === "general")) {
        kind = OLD_PLAN.kind;
        cards = [...OLD_PLAN.cards];
      }
      if (!cards.includes(MY_MONEY_CARD)) cards.push(MY_MONEY_CARD);
      out.push({ kind, phrase: p, at, own, cards, others, toward: isToward(ws, at) });
      break;
    }
  }
  return out;
}

/** The kinds the detector names (an account card keyed to one needs such a mention to fire). */
export const DETECTED_KINDS: ReadonlySet<string> = new Set([...MONEY_KINDS.map((k) => k.kind), OLD_PLAN.kind]);
