// Clause checks: extra conditions on a card's trigger, read on the clause around it. A check applies
// to its cards (and, when it names patterns, only to those triggers) in its lanes.

export interface ClauseCheck {
  cards: string[];
  patterns?: string[];
  require?: string[];
  block?: string[];
  firstPersonBefore?: boolean;
  needsTopic?: "work" | "money";
  skipIfHeard?: "work" | "money";
  cut?: boolean;
  lanes?: ("setting" | "selling")[];
  moneyWithinS?: number;
}

const BANK_OR_SAVINGS = ["bank", "savings", "saved", "account", "accounts", "checking", "credit union", "cd", "cds", "401k", "ira", "invested", "sitting", "retirement"];
const POLICY_WORDS = ["policy", "life insurance", "burial", "funeral", "coverage", "insurance", "premium"];

/** Require or block words near the trigger. */
const WORD_CHECKS: ClauseCheck[] = [
  { cards: ["fm-my-money-where"], patterns: ["my money", "our money"], require: BANK_OR_SAVINGS, block: ["waste", "wasting", "lose", "losing", "lost"] },
  { cards: ["ds-three-buckets-of-people"], patterns: ["for my kids"], block: POLICY_WORDS },
  { cards: ["fm-cd"], patterns: ["my cd", "in a cd"], block: ["music", "player", "song", "songs", "burn"] },
  { cards: ["fm-cash-in-bank"], patterns: ["in the bank"], block: ["work at", "worked at", "job at", "robbed"] },
  { cards: ["fm-inherited"], patterns: ["inherited"], block: ["house", "trait", "habit", "genes", "temper", "eyes"] },
  { cards: ["fm-sold-house"], patterns: ["sold the house", "sold our house", "sold my house"], block: ["never", "didnt", "wont", "want to", "thinking about"] },
  { cards: ["fm-laid-off"], patterns: ["laid off", "got laid off"], block: ["my son", "my daughter", "my husband", "my wife", "they laid off"] },
  { cards: ["obj-covered-through-work", "g-coverage-work-or-own"], patterns: ["through work", "through my job"], require: ["insurance", "coverage", "policy", "covered", "life"] },
  { cards: ["rep-already-have-annuity", "ann-already-have-annuity"], patterns: ["an annuity"], block: ["never", "dont have", "do not have", "what is", "whats"] },
  { cards: ["ds-is-that-safe", "qa-dec-principal-safe"], patterns: ["is that safe", "is it safe"], block: ["drive", "driving", "eat", "neighborhood", "walk"] },
  { cards: ["fm-my-truck"], patterns: ["my truck"], require: ["paid", "payment", "loan", "owe", "worth", "sell"] },
  { cards: ["fm-house-paid-off"], patterns: ["paid off"], require: ["house", "home", "mortgage"] },
  { cards: ["tax-roth"], patterns: ["roth"], require: ["tax", "taxes", "convert", "conversion", "ira"] },
  { cards: ["ltc-parent-in-care"], patterns: ["nursing home"], require: ["mom", "mother", "dad", "father", "parent", "parents"] },
];

/** Triggers that must be the client's own (first person before) or never fire. */
const SPEAKER_CHECKS: ClauseCheck[] = [
  { cards: ["obj-think-about-it", "adv-dec-think-about-it-week", "qa-set-lukewarm-brushoff"], patterns: ["let me think"], cut: true },
  { cards: ["fm-already-retired"], patterns: ["retired"], firstPersonBefore: true },
  { cards: ["fm-retiring-soon"], patterns: ["retire next year", "retiring next year", "retire soon", "retiring soon"], firstPersonBefore: true },
  { cards: ["fm-laid-off"], patterns: ["laid off"], firstPersonBefore: true },
  { cards: ["fm-business-owner"], patterns: ["my business", "own business", "my company"], firstPersonBefore: true },
  { cards: ["fm-just-me"], patterns: ["just me"], firstPersonBefore: true },
  { cards: ["dq-age-stated"], patterns: ["years old"], firstPersonBefore: true },
  { cards: ["fm-over-85"], patterns: ["years old"], firstPersonBefore: true },
  { cards: ["fm-under-50"], patterns: ["years old"], firstPersonBefore: true },
  { cards: ["obj-dont-need-it"], patterns: ["dont need it"], firstPersonBefore: true },
  { cards: ["obj-self-insured"], patterns: ["self insured"], firstPersonBefore: true },
  { cards: ["fm-no-money"], patterns: ["no money"], firstPersonBefore: true },
  { cards: ["ds-spouse-disabled"], patterns: ["disabled"], firstPersonBefore: true },
  { cards: ["qa-own-talk-to-spouse", "obj-talk-to-spouse"], patterns: ["talk to my"], firstPersonBefore: true },
  { cards: ["gap-work-forever"], patterns: ["work forever", "never retire"], firstPersonBefore: true },
];

/** Cards that only make sense once a topic came up (this sentence counts), or not after it (earlier sentences only). */
const TOPIC_CHECKS: ClauseCheck[] = [
  { cards: ["dq-what-do-you-do-for-work"], skipIfHeard: "work" },
  { cards: ["fm-what-do-you-do"], skipIfHeard: "work" },
  { cards: ["fm-what-did-you-do-before"], skipIfHeard: "work" },
  { cards: ["fm-no-money"], skipIfHeard: "money" },
  { cards: ["dq-account-named"], needsTopic: "money" },
  { cards: ["tax-401k-same-thing"], needsTopic: "money", lanes: ["selling"] },
  { cards: ["fm-ira-mention"], needsTopic: "money" },
  { cards: ["fm-tsp-403b"], needsTopic: "money" },
];

/** Answers that only mean something right after money talk. */
const MONEY_CHECKS: ClauseCheck[] = [
  { cards: ["ds-i-dont-know"], patterns: ["couldnt tell you"], moneyWithinS: 120 },
  { cards: ["ds-i-dont-know", "way-see-you-dont-know"], patterns: ["no idea"], moneyWithinS: 120 },
  { cards: ["ds-havent-thought-about-it"], patterns: ["havent thought about it"], moneyWithinS: 180 },
  { cards: ["way-see-they-told-me", "ds-they-told-me-what-to-do"], patterns: ["they told me"], moneyWithinS: 180 },
  { cards: ["dq-bottom-end"], patterns: ["about half"], moneyWithinS: 120 },
];

export const CLAUSE_CHECK_SETS: readonly (readonly ClauseCheck[])[] = [WORD_CHECKS, SPEAKER_CHECKS, TOPIC_CHECKS, MONEY_CHECKS];
export const CLAUSE_CHECKS: readonly ClauseCheck[] = CLAUSE_CHECK_SETS.flat();

/** Topics heard in the call: "work" from the client only, "money" from either side. */
export const TOPIC_PATTERNS: Record<"work" | "money", readonly string[]> = {
  work: ["i work", "my job", "at work", "my boss", "my employer", "i teach", "i drive", "i retired from", "work for the", "work at the", "work at a", "im a nurse", "im a teacher", "been there", "years there"],
  money: ["money", "retirement", "retire", "savings", "saved", "401k", "403b", "ira", "pension", "annuity", "cd", "inheritance", "heirs", "leave it to", "leave to my", "invested", "investments"],
};

/** The agent talking about himself: his carriers, licence, office, schedule. */
export const AGENT_STORY: readonly RegExp[] = [
  /\bi (work|am appointed|m appointed) with (many|several|a lot of|over \d+|\d+|all the|dozens of) (carriers|companies|insurance companies)\b/,
  /\b(i m|im|i am) (licensed|appointed|an independent agent|a licensed)\b/,
  /\bmy (license|licence|office|manager|calendar|schedule|leads|carriers|agency|upline)\b/,
  /\b(our|my) (agency|office) (is|has)\b/,
  /\bive been (doing this|in this business|in insurance)\b/,
];

/** The agent's opening: introducing himself, the form the client sent in, his licence, a good time. */
export const AGENT_OPENING: readonly RegExp[] = [
  /\b(my name is|this is|its|it s) \w+( \w+)? (with|from|over at|and im with|and i m with)\b/,
  /\bcalling (about|regarding|in regards to) (the |a |your )?(form|request|information|card|inquiry) (you|that you) (sent|filled|requested|mailed|submitted)\b/,
  /\byou (filled out|sent in|requested|mailed in|submitted) (a |the )?(form|request|card|information)\b/,
  /\b(im|i am|i m) (a|an) (licensed|independent) (agent|advisor|field underwriter)\b/,
  /\bis (now|this) a good time to (go over|talk about|review|look at)\b/,
];

/** Reported speech on one track: what the speaker heard, read or was told, or what others say. */
export const REPORTED_SPEECH = /\b(they said|he said|she said|i heard|i read|they told me|he told me|she told me|people say|everybody says|everyone says|my friend says|on tv|on the news)\b/;

/** The agent talking on one track: a question form, a hypothetical, or talk about other clients. */
export const AGENT_CLAUSE = /\b(do you|did you|are you|have you|would you|could you|if you|what if you|imagine|most of my clients|many of my clients|a lot of my clients|most people|many people|most clients)\b/;
