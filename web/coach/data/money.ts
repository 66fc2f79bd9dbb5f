// Money kinds in the detector's order, with the phrases that name each and the cards that answer it.
// Every kind's list ends with fm-my-money-where (added by the detector).

export interface MoneyKind {
  kind: string;
  patterns: string[];
  cards: string[];
  /** Found only by its own patterns (not part of the account-word scan). */
  own?: boolean;
  /**
   * The client's own only when the sentence says they hold it ("my annuity", "we bought an annuity"):
   * the product the agent sells is talked about far more often than owned.
   */
  possession?: boolean;
}

export const MONEY_KINDS: readonly MoneyKind[] = [
  { kind: "gov-plan", patterns: ["tsp", "thrift savings", "thrift savings plan", "403b", "457", "457b", "deferred comp", "deferred compensation"], cards: ["fm-tsp-403b", "fm-current-401k-only"] },
  { kind: "ira", patterns: ["ira", "iras", "roth", "roth ira", "rollover ira", "traditional ira", "individual retirement account"], cards: ["fm-ira-mention"] },
  { kind: "workplace", patterns: ["401k", "401ks", "retirement plan at work", "retirement plan through work", "plan through work", "plan through my job", "company plan", "company match", "employer plan"], cards: ["fm-current-401k-only", "fm-old-job-account"] },
  { kind: "annuity", possession: true, patterns: ["annuity", "annuities"], cards: ["rep-already-have-annuity"] },
  // benefit checks only: a bare "my check" is as often the client's paycheck
  {
    kind: "check",
    patterns: [
      "pension", "pensions", "pension check", "social security check", "my social security", "our social security", "check from social security",
      "disability check", "ssdi", "ssi check", "va check", "va disability", "retirement check", "benefit check", "benefits check",
    ],
    cards: ["wavv-besides-the-check", "fm-pension"],
  },
  { kind: "cd", patterns: ["cd", "cds", "certificate of deposit", "certificates of deposit"], cards: ["fm-cd", "fm-cash-in-bank"] },
  { kind: "cash", patterns: ["savings account", "in savings", "in the bank", "money market", "checking account", "cash in the bank", "credit union account", "some savings", "a little savings", "little bit of savings", "in checking"], cards: ["fm-cash-in-bank", "brg-savings-sitting"] },
  { kind: "market", patterns: ["stocks", "brokerage", "brokerage account", "mutual funds", "mutual fund", "index funds", "in the market", "investments", "bonds"], cards: ["fm-stocks-brokerage"] },
  { kind: "general", patterns: ["retirement money", "retirement savings", "retirement account", "retirement accounts", "nest egg", "my savings", "our savings", "my money", "our money", "my accounts", "some money saved", "money saved", "put away", "job money", "money from my old job", "money from work"], cards: [] },
  { kind: "managed", own: true, patterns: ["my advisor", "our advisor", "my financial advisor", "our financial advisor", "my broker", "my planner", "our planner", "edward jones", "my guy at", "manages it for"], cards: ["wavv-who-reviews-it", "adv-i-have-an-advisor"] },
  { kind: "inherited", own: true, patterns: ["inherited", "inheritance", "left me money", "left us money", "left me some money"], cards: ["fm-inherited"] },
];

/** Words before a held account that say the speaker holds it (with "i" or "we" before them). */
export const POSSESSION_VERBS: readonly string[] = [
  "have", "has", "had", "got", "bought", "own", "owned", "purchased", "hold", "opened", "took out", "put", "moved", "rolled",
  "kept", "started", "signed up for", "locked", "parked",
];
/** Possession said without "i" or "we" (Spanish verbs keep their subject inside; "sold me" names the buyer). */
export const POSSESSION_PHRASES: readonly string[] = [
  "my", "our", "mine", "mines", "tengo", "tenemos", "compre", "compré", "compramos", "sold me", "sold us", "put me in", "put us in", "got me in", "got us in",
];
/** Words between the possession and the account that make it talk about the account, not holding it. */
export const MENTION_WORDS: readonly string[] = [
  "heard", "hear", "hearing", "read", "reading", "told", "tell", "telling", "think", "thought", "know", "knew", "like", "liked", "hate",
  "about", "call", "calls", "called", "question", "questions", "sell", "selling", "sells", "buy", "buying", "ask", "asked", "asking",
  "say", "says", "said", "talk", "talked", "talking", "look", "looked", "looking", "seen", "saw", "ad", "ads", "commercial",
  "commercials", "want", "wanted", "need", "interested", "against", "offered", "pitched", "pitch",
];

/** Workplace or general money becomes old-plan when an old job is named. */
export const OLD_PLAN = { kind: "old-plan", cards: ["fm-old-401k-story", "fm-old-job-account"] } as const;

export const OLD_JOB_PHRASES: readonly string[] = [
  "old job", "old employer", "previous job", "previous employer", "former employer", "last job", "last employer",
  "used to work", "when i left", "after i left", "from my old", "my old company", "before i retired", "the job before",
];

/** The 20 account cards (plus the kinds' own cards). */
export const ACCOUNT_CARDS: readonly string[] = [
  "fm-already-retired", "fm-pension", "fm-old-job-account", "fm-current-401k-only", "fm-old-401k-story", "fm-tsp-403b",
  "fm-ira-mention", "fm-teacher-nonprofit", "fm-military-va", "fm-rolled-to-advisor", "fm-money-market-advisor-pending",
  "fm-conservative-bonds", "fm-stocks-brokerage", "fm-cd", "fm-cash-in-bank", "fm-inherited", "fm-sold-house", "fm-laid-off",
  "fm-my-money-where", "fm-all-combined",
];

/** Cards that show only when their word is said. */
export const ONLY_WHEN: Readonly<Record<string, readonly string[]>> = {
  "fm-pension": ["pension", "pensions"],
  "fm-old-job-account": OLD_JOB_PHRASES,
};

/** Bank words: no money moment during paperwork (the agent is taking payment details). */
export const BANK_WORDS: readonly string[] = ["routing", "routing number", "account number", "checking or savings", "name of your bank", "bank name"];

/** What the client's words say about money that is not there or not theirs to move. */
export const MONEY_NEGATION = /(^|\s)(dont|do not|didnt|did not|never|no longer|not|nothing in|none in|no|nunca)(\s+[\p{L}\p{N}]+){0,3}\s*$/u;
export const MONEY_IMAGINED = /\b(if i had|if we had|wish i had|wish we had|i wish|should have|shouldve|would have|wouldve|supposed to|someday maybe|if i won|if we won|the lottery|if i came into|if we came into|if i ever had|if i ever get)\b/;
export const MONEY_GIVEN_UP = /\b(lost it|lost all|lost everything|lost most|lost a lot|lost half|took a beating|got burned|cashed out|cashed it out|cashed in|spent it|spent all|used it all|used it up|took it all out|pulled it all out|wiped out|gone now|all gone|its gone)\b/;
/** Money named in a complaint about callers, not held: "everybody wants to talk about my money". */
export const MONEY_COMPLAINT = /\b(talk about|talking about|after|wants|want|asking about|ask about|calls about|calling about) (my|our) (money|savings|retirement)\b/;
export const INSURANCE_TALK = /\b(life insurance|insurance|policy|premium|premiums|coverage|whole life|term life|burial|final expense)\b/;

/** An amount: figures, "k", spelled-out thousands, "a month". */
export const AMOUNT = /(\$\s?\d|\b\d[\d,.]*\s?(k|grand|thousand|million|hundred)\b|\b\d{1,3}(,\d{3})+\b|\b(one|two|three|four|five|six|seven|eight|nine|ten|twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety|a hundred|hundred)( \w+)? (thousand|grand|million)\b|\b\d+ (a|per) month\b)/i;

export const NO_MONEY_PHRASES: readonly string[] = [
  "no money", "dont have any money", "dont have money", "nothing saved", "no savings", "paycheck to paycheck", "im broke", "we are broke",
  "dont have anything saved", "havent saved anything", "no retirement",
];

export const RETIRED_FIRST_PERSON: readonly string[] = ["im retired", "i am retired", "we are retired", "i retired", "we retired", "im already retired"];
