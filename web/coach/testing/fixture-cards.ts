// A small card set for the engine's own tests: the telling rows exactly as the product ships them,
// plus a few cards that exercise the money kinds, the booking ask and the quiet phases. Independent
// of the content files so the mechanics can be tested while the content grows.

export const TELLING_ROWS = [
  { id: "fm-pension", lane: "both", stage: null, patterns: ["my pension", "union pension", "small pension"], coach_line: "Ask: if you pass first, does the pension pay your spouse the same, or does it drop?" },
  { id: "fm-cd", lane: "both", stage: null, patterns: ["cd comes due", "my cd", "in a cd"], coach_line: "Ask: when does that CD come due, and what do you usually do when it does?" },
  { id: "fm-my-money-where", lane: "both", stage: null, patterns: ["my money", "our money", "my accounts"], coach_line: "Ask: where is that money sitting now, and what is it for?" },
  { id: "wavv-book-short-window", lane: "setting", stage: null, patterns: ["can you call me back", "im driving right now"], coach_line: "Ask: what time works for a 10-minute call, today or tomorrow?" },
  { id: "way-decide-two-times", lane: "both", stage: "decide", patterns: ["sure, why not", "i'd be open"], coach_line: "Don't ask if. Ask which: tomorrow or Thursday? Then say the time back as a fact." },
  { id: "ho-two-times", lane: "setting", stage: null, patterns: ["when works for you", "book you"], coach_line: "Offer two times, 2 to 3 days out, before 2 PM Eastern. Never ask if they want to book." },
  { id: "obj-send-me-info", lane: "both", stage: "discovery", patterns: ["send me something", "email me the details"], coach_line: "Don't open it now. Say: remind me at the end and I'll send it over. Back to the sale." },
  { id: "qa-own-talk-to-spouse", lane: "both", stage: "own", patterns: ["talk to my wife", "run it by my"], coach_line: "Ask: when are you both available? Book both, then keep discovering." },
  { id: "g-coverage-work-or-own", lane: "setting", stage: null, patterns: ["i already have life insurance"], coach_line: "Ask: is that coverage through work, or is it your own?" },
] as const;

const extra = [
  { id: "fm-current-401k-only", lane: "both", patterns: ["my 401k", "401k at work"], coach_line: "Ask: is the 401k the only plan, or is there something from before?", es_line: "Pregunte: ¿el 401k es el único plan?" },
  { id: "fm-tsp-403b", lane: "both", patterns: ["my 403b", "my tsp"], coach_line: "Ask: how long have you been putting into that plan?" },
  { id: "fm-ira-mention", lane: "both", patterns: ["my ira", "an ira"], coach_line: "Ask: who set up that IRA for you?" },
  { id: "wavv-besides-the-check", lane: "setting", patterns: ["besides the check"], coach_line: "Ask: besides the check, is there money set aside anywhere?" },
  { id: "fm-already-retired", lane: "both", patterns: ["im retired", "already retired"], coach_line: "Ask: what did you retire from?" },
  { id: "obj-think-about-it", lane: "both", patterns: ["think about it", "let me think"], coach_line: "Ask: what part do you want to think over?" },
  { id: "adv-paper-signature", lane: "selling", patterns: ["where do i sign"], coach_line: "Walk them to the signature box, one page at a time." },
  { id: "adv-open-go-ahead", lane: "selling", patterns: ["go ahead"], coach_line: "Set the agenda: two things today, then a decision." },
  { id: "test-bank-no-spanish", lane: "both", patterns: ["in the bank"], coach_line: "Ask: is that checking or savings?" },
  { id: "obj-is-this-legit", lane: "both", patterns: ["is this legit"], coach_line: "Say: fair question. Give your name, licence state and company, then go on." },
];

/** The role fields these cards carry in the product's card files. */
const ROLES: Record<string, Record<string, unknown>> = {
  "wavv-book-short-window": { exempt: true, booking_ask: { money: 1, agree: 2 }, quiet_phases: ["rapport"] },
  "way-decide-two-times": { booking_ask: { money: 2, agree: 1 } },
  "ho-two-times": { booking_ask: { money: 3, agree: 3 } },
  "obj-send-me-info": { exempt: true },
  "adv-paper-signature": { quiet_phases: ["paperwork"] },
  "fm-pension": { assumes_spouse: true },
};

export const FIXTURE_CARDS = [
  ...TELLING_ROWS.map((r) => ({ ...r, track: "client", cooldown_s: 30, capture: null, card_version: null, corpus_ids: [], patterns: [...r.patterns], ...ROLES[r.id] })),
  ...extra.map((r) => ({ track: "client", stage: null, cooldown_s: 30, capture: null, card_version: null, corpus_ids: [], ...r, ...ROLES[r.id] })),
];
