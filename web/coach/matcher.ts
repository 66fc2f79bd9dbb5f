// The cue matcher: reads the call sentence by sentence and decides which card line, if any, the
// agent sees now. Everything it knows belongs to one call; newCall() forgets it.
import { CallTypeDetector, cardsForType, isHeldFamily, laneForType, normPhrase, roleFor, type CallType, type Phase } from "./calltype";
import { compileCues, type CoachInput, type Cue, type Hit, type Via } from "./cues";
import { AGENT_CLAUSE, AGENT_OPENING, AGENT_STORY, CLAUSE_CHECKS, REPORTED_SPEECH, TOPIC_PATTERNS, type ClauseCheck } from "./data/checks";
import { GUARD_PERCENT, GUARDS, type GuardRecord } from "./data/guards";
import {
  ACCOUNT_CARDS, AMOUNT, BANK_WORDS, INSURANCE_TALK, MONEY_COMPLAINT, MONEY_GIVEN_UP, MONEY_IMAGINED, MONEY_NEGATION, NO_MONEY_PHRASES, ONLY_WHEN, RETIRED_FIRST_PERSON,
} from "./data/money";
import { TRUST_GROUPS, type TrustGroup } from "./data/trust";
import { CARD_ACCOUNT, DETECTED_KINDS, detectMoney, MY_MONEY_CARD, type MoneyMention } from "./money";
import { COACH, MONEY_MOMENT_LANES, resolvePolicy, type Policy, type PolicyOptions } from "./policy";
import { removePhonePrompts, rewriteSpoken } from "./prepare";
import { readSpanish, SPANISH_DRAFT, spanishCardLine } from "./spanish";
import {
  countWord, finishSentence, firstPersonBefore, forms, hasFirstPerson, isFinished, isQuestion, lastWords, matches, normalize, splitSentences, wordCount, words, type Forms,
} from "./text";
import { agreesToOffer, offersMeeting, offersTwoTimes, settlesTime } from "./booking";
import { isWidowedSentence, scamAsked, soundsLikeQuestion, statedAge } from "./memory";
import { BOOKING_AGREE, BOOKING_AGREE_ONE_TRACK, BOOKING_NOT_AGREE, SHORT_YES } from "./vocab";

export type SpeakerState = "ok" | "needs-two-track";

export interface Counters {
  heldBack: { cooldown: number; cap: number };
  droppedNoTrack: number;
  quieted: { rapport: number; voicemail: number; paperwork: number };
  failed: number;
}

const ACCOUNT = new Set<string>([...ACCOUNT_CARDS, ...Object.keys(CARD_ACCOUNT)]);
/** Account cards keyed to a kind the money detector finds. */
const KIND_OF: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(CARD_ACCOUNT).filter(([, k]) => DETECTED_KINDS.has(k)),
);
const RETIRED_CARDS = ["fm-already-retired", "wavv-besides-the-check", MY_MONEY_CARD];
const norms = (xs: readonly string[]) => xs.map(normPhrase);
const AGREE = norms(BOOKING_AGREE);
const NOT_AGREE = norms(BOOKING_NOT_AGREE);
const AGREE_ONE = norms(BOOKING_AGREE_ONE_TRACK);
const YES = norms(SHORT_YES);
const NO_MONEY = norms(NO_MONEY_PHRASES);
const RETIRED = norms(RETIRED_FIRST_PERSON);
const BANK = norms(BANK_WORDS);
const TOPIC_WORK = norms(TOPIC_PATTERNS.work);
const TOPIC_MONEY = norms(TOPIC_PATTERNS.money);
const ONLY = Object.fromEntries(Object.entries(ONLY_WHEN).map(([k, v]) => [k, norms(v)]));
const TIME_WORDS = ["call", "talk", "appointment", "tomorrow", "schedule", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "time"];
const MONEY_Q_WORDS = ["money", "401k", "403b", "ira", "pension", "savings", "retirement", "account", "accounts", "annuity", "cd", "invested", "saved"];
const trustGroups = TRUST_GROUPS.map((g) => ({ ...g, norm: norms(g.patterns) }));
const guards = GUARDS.map((g) => ({ g, phrases: norms(g.phrases) }));
const CONDITIONAL = /(^| )(id|wed|i would|we would|would|could|might)( |$)/;
const AGENT_OFFER = /\b(ill|i will|we will|let me|i can) (take|put|remove) you\b|\b(wont|will not|never) call (you )?again\b/;

export interface Passing {
  card: Cue;
  pattern: string;
  via: Via;
  money?: string;
  account?: string;
}

/** One input as the stages read it: the prepared text, who said it, and its utterance's state. */
export interface Said {
  text: string;
  now: number;
  final: boolean;
  twoTrack: boolean;
  uttKey: string;
  isClient: boolean;
  sentences: string[];
  last: string;
  lastF: Forms;
  all: Forms;
  finished: boolean;
  /** One track: the agent telling a story of his own (set by the bookkeeping). */
  selfTalk: boolean;
  us: UttState;
}

/** The money reading of one sentence. */
export interface MoneyRead {
  /** The client's own money mentions. */
  mentions: MoneyMention[];
  /** Every mention in the last sentence. */
  mentionsLast: MoneyMention[];
  /** Money cards wait (a hold, a negation, a wish, a loss, insurance talk, a full money run...). */
  waits: boolean;
  /** A finished sentence of the client's own money. */
  sentence: boolean;
  /** The money detector runs in this lane. */
  lane: boolean;
}

export interface UttState {
  line: boolean;
  money: boolean;
  firstAt: number | null;
}

export function isAccountCard(id: string): boolean {
  return ACCOUNT.has(id);
}

export function guardAsCue(g: GuardRecord): Cue {
  return { id: g.id, lane: g.lane, track: "client", stage: null, patterns: [], coach_line: g.coach_line, cooldown_s: COACH.guardEveryS, capture: null, card_version: null, corpus_ids: [] };
}

export class CueMatcher {
  readonly policy: Policy;
  private readonly cards: Cue[];
  private readonly byId: Map<string, Cue>;
  private readonly order: Map<string, number>;
  private readonly typeCache = new Map<CallType, Cue[]>();
  private readonly checksByCard = new Map<string, ClauseCheck[]>();
  /** First word of a pattern -> cards with such a pattern: only those are tried on a sentence. */
  private readonly byFirstWord = new Map<string, Set<string>>();
  private readonly inUseIds = new Map<CallType, Set<string>>();
  private detector!: CallTypeDetector;
  // call state
  private shownAt = new Map<string, number>();
  private everShown = new Set<string>();
  private lineTimes: number[] = [];
  private externalTimes: number[] = [];
  private moneyTimes: number[] = [];
  private lastLineAt = -Infinity;
  private lastMoneyLine: { at: number; account: string } | null = null;
  private served = new Set<string>();
  /** Kinds of the client's own money heard this call: one account alone is too early for the booking ask. */
  private accountsHeard = new Set<string>();
  private settled = new Set<string>();
  private utt = new Map<string, UttState>();
  private sentenceCount = 0;
  private curUtt: string | null = null;
  private curText = "";
  private prevText = "";
  private storyCounter = 0;
  private holdAt: number | null = null;
  private stopped: string | null = null;
  private bookingClosed = false;
  private bookingDone = false;
  private bookingClock: { at: number } | null = null;
  /** A meeting time was settled on this call: no booking ask any more. */
  private booked = false;
  /** The agent's last offer of the specialist: the sentence it was said in, and whether it named two times. */
  private offer: { count: number; two: boolean } | null = null;
  /** The client said they are widowed: lines that speak of a living spouse stay away. */
  private widowed = false;
  private clientAge: number | null = null;
  /** The sentence where the client imagined money ("if I won the lottery"): the next ones may go on imagining. */
  private imaginedAt = -Infinity;
  /** The sentence in which the agent last asked about an account: the client's answer is about their own. */
  private agentAskedMoney = -1;
  /** Spanish flags of the call's last finished sentences (the call's language so far). */
  private langRing: boolean[] = [];
  private noMoneyAt = -Infinity;
  private topics = new Set<"work" | "money">();
  /** Topics the client brought up in earlier sentences (what `skipIfHeard` reads). */
  private clientTopicsBefore = new Set<"work" | "money">();
  private clientTopics = new Set<"work" | "money">();
  private moneyHeardAt = -Infinity;
  private lastGuardAt = -Infinity;
  private deferred: { hit: Passing; from: string } | null = null;
  private promptQuietUntil = -Infinity;
  private lastMoneyQuestion: { at: number; kind: string; phrase: string } | null = null;
  private speaker: SpeakerState = "ok";
  private counts: Counters = emptyCounters();
  /** Spanish flags of the sentences of the input being evaluated. */
  private esFlags: boolean[] = [];
  private esSentences: string[] = [];

  constructor(cards: readonly unknown[] | readonly Cue[] = [], options: PolicyOptions = {}) {
    this.policy = resolvePolicy(options);
    const compiled = compileCues(cards).cards;
    this.cards = compiled.filter((c) => c.lane === "both" || c.lane === this.policy.lane || this.policy.role === "any");
    this.byId = new Map(this.cards.map((c) => [c.id, c]));
    this.order = new Map(this.cards.map((c, i) => [c.id, i]));
    for (const c of this.cards)
      for (const p of c.patterns) {
        const w = p.split(" ", 1)[0];
        let set = this.byFirstWord.get(w);
        if (!set) this.byFirstWord.set(w, (set = new Set()));
        set.add(c.id);
      }
    for (const ch of CLAUSE_CHECKS)
      for (const id of ch.cards) {
        const list = this.checksByCard.get(id) ?? [];
        list.push({ ...ch, patterns: ch.patterns?.map(normalize) });
        this.checksByCard.set(id, list);
      }
    this.newCall();
  }

  /** Forget everything about the call so far. */
  newCall(): void {
    const role = this.policy.role ?? roleFor(this.policy.lane);
    this.detector = new CallTypeDetector(role, this.policy.callTypes, this.policy.source === "twoTrack");
    this.shownAt.clear();
    this.everShown.clear();
    this.lineTimes = [];
    this.externalTimes = [];
    this.moneyTimes = [];
    this.lastLineAt = -Infinity;
    this.lastMoneyLine = null;
    this.served.clear();
    this.accountsHeard.clear();
    this.settled.clear();
    this.utt.clear();
    this.sentenceCount = 0;
    this.curUtt = null;
    this.curText = "";
    this.prevText = "";
    this.storyCounter = 0;
    this.holdAt = null;
    this.stopped = null;
    this.bookingClosed = false;
    this.bookingDone = false;
    this.bookingClock = null;
    this.booked = false;
    this.offer = null;
    this.widowed = false;
    this.clientAge = null;
    this.imaginedAt = -Infinity;
    this.agentAskedMoney = -1;
    this.langRing = [];
    this.noMoneyAt = -Infinity;
    this.topics.clear();
    this.clientTopics.clear();
    this.clientTopicsBefore.clear();
    this.moneyHeardAt = -Infinity;
    this.lastGuardAt = -Infinity;
    this.deferred = null;
    this.promptQuietUntil = -Infinity;
    this.lastMoneyQuestion = null;
    this.speaker = "ok";
    this.counts = emptyCounters();
  }

  get speakerState(): SpeakerState {
    return this.speaker;
  }
  get heldBack() {
    return { ...this.counts.heldBack };
  }
  get droppedNoTrack() {
    return this.counts.droppedNoTrack;
  }
  get quieted() {
    return { ...this.counts.quieted };
  }
  get failed() {
    return this.counts.failed;
  }
  get type(): CallType {
    return this.detector.type;
  }
  get lane(): "setting" | "selling" {
    return this.policy.callTypes ? laneForType(this.detector.type) : this.policy.lane;
  }
  get phaseNow(): Phase {
    return this.lastPhase;
  }
  /** True once a stop group ended coaching for this call. */
  get stoppedBy(): string | null {
    return this.stopped;
  }
  /** The trust state of the call: the stop group, whether a hold is on, whether a brush-off closed booking. */
  get trust(): { stopped: string | null; holding: boolean; bookingClosed: boolean } {
    return { stopped: this.stopped, holding: this.isHeld(), bookingClosed: this.bookingClosed };
  }
  /** True while the current sentence is inside a hold (no money, no booking). */
  get holding(): boolean {
    return this.isHeld();
  }
  get cardsCount(): number {
    return this.cards.length;
  }
  /** Seconds of the last shown line (for the profile engine's spacing). */
  get lastLineTime(): number {
    return this.lastLineAt;
  }
  get lastMoneyCardAt(): number {
    return this.lastMoneyLine?.at ?? -Infinity;
  }
  get bookingBlocked(): boolean {
    return this.booked || this.bookingClosed || this.stopped !== null || this.isHeld();
  }
  /** A meeting time was settled on this call. */
  get isBooked(): boolean {
    return this.booked;
  }
  /** Lines shown in the current window (shared with the profile lines by the wrapper). */
  linesInWindow(now: number): number {
    return this.lineTimes.filter((t) => this.policy.windowS === 0 || now - t < this.policy.windowS).length;
  }
  /** Count a line shown by someone else (the profile engine) against the cap. */
  noteExternalLine(now: number): void {
    this.lineTimes.push(now);
    this.externalTimes.push(now);
    this.lastLineAt = now;
  }
  /** Forget the other lines (the profile engine's screen was reset). */
  clearExternalLines(): void {
    for (const t of this.externalTimes) {
      const i = this.lineTimes.indexOf(t);
      if (i >= 0) this.lineTimes.splice(i, 1);
    }
    this.externalTimes = [];
  }

  private lastPhase: Phase = null;

  evaluate(input: CoachInput): Hit[] {
    try {
      return this.evaluateOne(input ?? {});
    } catch {
      this.counts.failed++;
      return [];
    }
  }

  private cardsInUse(): Cue[] {
    const type = this.policy.callTypes ? this.detector.type : this.policy.lane === "selling" ? "advisor_call" : "mortgage_protection";
    let list = this.typeCache.get(type);
    if (!list) {
      list = this.policy.callTypes || this.policy.cardChecks ? cardsForType(this.cards, type, this.policy.cardChecks) : this.cards.filter((c) => c.lane === "both" || c.lane === this.policy.lane);
      this.typeCache.set(type, list);
    }
    return list;
  }

  /** Ids of the cards with a pattern that could match this sentence (by its words). */
  private candidates(all: Forms): Set<string> {
    const out = new Set<string>();
    const add = (norm: string) => {
      for (const w of words(norm)) {
        const set = this.byFirstWord.get(w);
        if (set) for (const id of set) out.add(id);
      }
    };
    add(all.norm);
    if (all.alt !== null) add(all.alt);
    return out;
  }

  private inUseSet(): Set<string> {
    const type = this.policy.callTypes ? this.detector.type : this.policy.lane === "selling" ? "advisor_call" : "mortgage_protection";
    let set = this.inUseIds.get(type);
    if (!set) this.inUseIds.set(type, (set = new Set(this.cardsInUse().map((c) => c.id))));
    return set;
  }

  private isHeld(): boolean {
    return this.holdAt !== null && this.sentenceCount - this.holdAt <= COACH.holdSentences;
  }

  private moneyRunFull(now: number): boolean {
    return this.moneyTimes.filter((t) => now - t < COACH.moneyRunS).length >= COACH.moneyRunMax;
  }

  private capFull(now: number): boolean {
    return this.policy.maxLinesPerWindow > 0 && this.linesInWindow(now) >= this.policy.maxLinesPerWindow;
  }

  private oneLine(): boolean {
    return this.policy.oneLine && COACH.oneLine.lanes.includes(this.lane);
  }

  private uttState(key: string): UttState {
    let s = this.utt.get(key);
    if (!s) {
      s = { line: false, money: false, firstAt: null };
      this.utt.set(key, s);
      if (this.utt.size > 64) this.utt.delete(this.utt.keys().next().value!);
    }
    return s;
  }

  private evaluateOne(input: CoachInput): Hit[] {
    const said = this.prepare(input);
    if (!said) return [];
    this.note(said);
    if (this.stopped) return [];
    if (!this.acceptsTrack(said)) return [];
    this.noteTopics(said);
    if (this.checkTrust(said) !== null) return [];
    return this.oneTrack(said) ?? this.deferredMoney(said) ?? this.agentWords(said) ?? this.clientLines(said);
  }

  /** What the client's sentence shows: quiet phases, cards, the one-line rule, the gate, money and booking. */
  clientLines(said: Said): Hit[] {
    if (!this.speakerKnown(said)) return [];
    const money = this.money(said);
    const quiet = this.quietPhase(said, money);
    if (quiet) return quiet;
    const passing = this.oneLineRule(said, money, this.cardsPassing(said, money));
    const hits = this.gateAll(said, money, passing);
    this.moneyDetector(said, money, hits);
    if (!hits.some((h) => h.shown)) {
      const book = this.booking(said, money);
      if (book) hits.push(book);
    }
    this.bookingClockFrom(said, money);
    return hits;
  }

  /** Preparing the text: phone prompts out, a long draft cut to its tail, Spanish read, spoken forms rewritten. */
  read(input: CoachInput): Said | null {
    return this.prepare(input ?? {});
  }

  private prepare(input: CoachInput): Said | null {
    const raw = typeof input.text === "string" ? input.text.trim() : "";
    if (!raw) return null;
    const now = Math.max(0, Number.isFinite(Number(input.nowS)) ? Number(input.nowS) : 0);
    const final = input.final === true;
    const twoTrack = input.track === "me" || input.track === "them";
    const uttKey = `${twoTrack ? input.track : "one"}:${String(input.uttId ?? "")}`;
    const P = this.policy;
    let text = final ? finishSentence(raw) : raw;
    if (P.cardChecks) {
      const r = removePhonePrompts(text);
      if (r.removed) this.promptQuietUntil = now + COACH.promptQuietS;
      text = r.text;
      if (!text) return null;
      if (now < this.promptQuietUntil && !isFinished(text)) return null;
    }
    if (!isFinished(text) && wordCount(text) > COACH.tailWords) text = lastWords(text, COACH.tailWords);
    if (P.callLanguage !== "en") {
      const sp = readSpanish(text, P.callLanguage === "es");
      text = sp.text;
      this.esFlags = sp.spanish;
    } else this.esFlags = [];
    text = rewriteSpoken(text);
    this.esSentences = splitSentences(text);
    const sentences = this.esSentences;
    const last = sentences[sentences.length - 1] ?? text;
    const isClient = twoTrack ? input.track === P.clientTrack : true;
    return {
      text, now, final, twoTrack, uttKey, isClient, sentences, last, lastF: forms(last), all: forms(text), finished: isFinished(text),
      selfTalk: false, us: this.uttState(uttKey),
    };
  }

  /** Utterance bookkeeping: the sentence count, the agent's story, call memory, the call-type detector. */
  note(said: Said): void {
    const P = this.policy;
    if (said.uttKey !== this.curUtt) {
      this.sentenceCount++;
      this.prevText = this.curText;
      const prevLast = splitSentences(this.prevText).pop() ?? "";
      this.storyCounter = isAgentStory(normalize(prevLast)) ? COACH.selfTalkSpan : Math.max(0, this.storyCounter - 1);
      this.curUtt = said.uttKey;
    }
    this.curText = said.text;
    if (said.final) this.remember(said.text, said.last, said.isClient, said.twoTrack);
    said.selfTalk = !said.twoTrack && P.cardChecks && (isAgentStory(said.lastF.norm) || this.storyCounter > 0);
    this.detector.feed(said.all.norm, said.uttKey, said.now, said.twoTrack);
  }

  /** One-track input is refused unless the policy lets the first-person rule decide who spoke. */
  acceptsTrack(said: Said): boolean {
    if (said.twoTrack || this.policy.speakerFree) return true;
    this.speaker = "needs-two-track";
    this.counts.droppedNoTrack++;
    return false;
  }

  /**
   * Topics and money heard (skipIfHeard reads the topics of earlier sentences only). A card skipped
   * once its topic was heard is skipped for what the client said: the agent names retirement in every
   * opening, which says nothing about whether the client has money.
   */
  noteTopics(said: Said): void {
    const { all, isClient, lastF, now } = said;
    this.clientTopicsBefore = new Set(this.clientTopics);
    if (isClient && matchesAny(all, TOPIC_WORK)) {
      this.topics.add("work");
      this.clientTopics.add("work");
    }
    if (matchesAny(all, TOPIC_MONEY)) {
      this.topics.add("money");
      if (isClient) this.clientTopics.add("money");
      this.moneyHeardAt = now;
    }
    if (isClient && matchesAny(lastF, NO_MONEY)) this.noMoneyAt = now;
  }

  /**
   * Trust: a stop ends coaching for the call, a hold silences this sentence (and money and booking for
   * the next two), a brush-off closes the booking ask. Gives the stop group, "hold", or null.
   */
  checkTrust(said: Said): string | null {
    const { twoTrack, isClient, finished, sentences, last, lastF, selfTalk } = said;
    if (this.policy.cardChecks && isClient && (twoTrack || finished)) {
      const toCheck = twoTrack ? sentences : [last];
      for (const s of toCheck) {
        const f = forms(s);
        for (const g of trustGroups) {
          if (g.kind !== "stop" || !matchesAny(f, g.norm)) continue;
          // a client asking whether it is a scam gets the answer, not a closed door
          if (g.id === "scam" && scamAsked(f.norm)) continue;
          if (!twoTrack) {
            if (selfTalk) continue;
            if ((g.id === "vulnerable" || g.id === "legal" || g.id === "hostile") && (isQuestion(s) || /(^| )(you|your)( |$)/.test(f.norm))) continue;
            if (g.id === "opt-out" && AGENT_OFFER.test(f.norm)) continue;
          }
          this.stopped = g.id;
          return g.id;
        }
      }
      if ((twoTrack || (!selfTalk && hasFirstPerson(last, lastF))) && trustHit(lastF, "hold")) {
        this.holdAt = this.sentenceCount;
        return "hold";
      }
      const lastDone = finished ? last : sentences.filter(isFinished).pop();
      if (lastDone) {
        const f = forms(lastDone);
        if (trustHit(f, "brushoff") && (twoTrack || hasFirstPerson(lastDone, f) || /^(no|nope|nah)( |$)/.test(f.norm))) this.bookingClosed = true;
      }
    }
    return this.holdAt === this.sentenceCount ? "hold" : null;
  }

  /** One track, finished: the one-track guard, then the short-yes rule. */
  oneTrack(said: Said): Hit[] | null {
    if (said.twoTrack || !said.finished || !this.policy.cardChecks) return null;
    const g = this.oneTrackGuard(said.last, said.now);
    if (g) return [g];
    return this.shortYes(said.last, said.now, said.uttKey, said.us);
  }

  /** A money card held back during paperwork shows on the client's next utterance. */
  deferredMoney(said: Said): Hit[] | null {
    if (!this.deferred || this.deferred.from === said.uttKey || !said.isClient) return null;
    const d = this.deferred;
    this.deferred = null;
    const hit = this.gate(d.hit, said.now, said.uttKey, said.us, { exemptOneLine: true });
    if (!hit) return null;
    hit.deferredFrom = d.from.replace(/^[^:]*:/, "");
    return [hit];
  }

  /** The agent's words go to the guards only (and tell the call of offers and new leads). */
  agentWords(said: Said): Hit[] | null {
    if (!said.twoTrack || said.isClient) return null;
    if (said.final) {
      const norm = normalize(said.last);
      // a dialer session reaches the next lead: what this call knew of the last one is not theirs
      if (said.now > COACH.newLeadAfterS && AGENT_OPENING.some((re) => re.test(norm))) this.newLead();
      this.noteAgent(norm);
    }
    const g = this.twoTrackGuard(said.text, said.last, said.finished, said.now);
    return g ? [g] : [];
  }

  /** Who is talking, and is the sentence done: one-track text needs a first-person word; account words wait for the end. */
  speakerKnown(said: Said): boolean {
    const { twoTrack, text, all, finished, lastF } = said;
    if (!twoTrack && !hasFirstPerson(text, all)) return false;
    if (!twoTrack && this.policy.cardChecks && !finished) return false;
    if (twoTrack && !finished && detectMoney(lastF.norm, twoTrack).length > 0) return false;
    return true;
  }

  /** Money: the client's own mentions, whether money waits, and whether this is a money sentence. */
  money(said: Said): MoneyRead {
    const { twoTrack, all, last, lastF, finished, now, isClient } = said;
    const P = this.policy;
    const lane = this.lane;
    // on two tracks an answer to the agent's question about an account is about the client's own
    const answers = twoTrack && this.sentenceCount - this.agentAskedMoney === 1;
    const mentions = detectMoney(all.norm, twoTrack).filter((m) => m.own || (answers && !m.others));
    const read: MoneyRead = {
      mentions,
      mentionsLast: detectMoney(lastF.norm, twoTrack),
      waits: this.moneyWaits(last, lastF, twoTrack, finished, now),
      sentence: P.cardChecks && finished && (mentions.length > 0 || (matchesAny(lastF, RETIRED) && hasFirstPerson(last, lastF))),
      lane: P.moneyMoments && MONEY_MOMENT_LANES.includes(lane),
    };
    if (mentions.length) this.moneyHeardAt = now;
    if (finished && isClient) for (const m of mentions) this.accountsHeard.add(m.kind);
    return read;
  }

  /**
   * Quiet phases: in the opening only rapport cards, in advisor-lane paperwork only paperwork cards;
   * else a money moment may still show (held to the next utterance during an application question).
   */
  quietPhase(said: Said, money: MoneyRead): Hit[] | null {
    const P = this.policy;
    const { uttKey, all, text, twoTrack, finished, selfTalk, now, us } = said;
    const phase = P.callTypes ? this.detector.phaseAt(now) : null;
    this.lastPhase = phase;
    if (!phase) return null;
    const allow = phase === "rapport" || (phase === "paperwork" && this.lane === "selling") ? this.quietAllowed(phase) : [];
    const hits: Hit[] = [];
    for (const id of allow) {
      const card = this.byId.get(id);
      if (!card || this.settled.has(uttKey + "\0" + id) || !this.candidates(all).has(id)) continue;
      const r = this.tryCard(card, text, all, twoTrack, finished, selfTalk, now);
      if (r && r !== "wait") {
        this.settled.add(uttKey + "\0" + id);
        const h = this.gate({ card, pattern: r, via: "trigger" }, now, uttKey, us, {});
        if (h) hits.push(h);
      }
    }
    if (hits.length) return hits;
    if (phase !== "voicemail" && money.lane && !money.waits && !selfTalk && money.mentions.length) {
      const bank = matchesAny(all, BANK);
      const pick = this.pickMoney(money.mentions, uttKey, phase === "paperwork" ? ["fm-cash-in-bank", "fm-cd", "brg-savings-sitting"] : []);
      if (pick && !(phase === "paperwork" && bank)) {
        if (phase === "paperwork") {
          this.deferred = { hit: pick, from: uttKey };
          this.settled.add(uttKey + "\0" + pick.card.id);
        } else {
          const h = this.gate(pick, now, uttKey, us, { exemptCap: this.oneLine() && money.sentence && isAccountCard(pick.card.id) });
          if (h) return [h];
        }
      }
    }
    this.counts.quieted[phase]++;
    return [];
  }

  /** The cards that pass on this sentence, each settled for the utterance. */
  cardsPassing(said: Said, money: MoneyRead): Passing[] {
    const P = this.policy;
    const { uttKey, all, text, twoTrack, finished, selfTalk, now } = said;
    const passing: Passing[] = [];
    const inUse = this.cardsInUse();
    const inUseIds = this.inUseSet();
    const tryList = money.sentence ? [...inUse, ...this.cards.filter((c) => isAccountCard(c.id) && isHeldFamily(c.id, c.lane) && !inUseIds.has(c.id))] : inUse;
    const oneLine = this.oneLine();
    const cand = this.candidates(all);
    for (const card of tryList) {
      if (!cand.has(card.id)) continue;
      const key = uttKey + "\0" + card.id;
      if (this.settled.has(key)) continue;
      const account = isAccountCard(card.id);
      if (account && money.waits) continue;
      // "should I roll it into an IRA" names an account the client would get, not one they hold
      if (account && P.cardChecks && KIND_OF[card.id] && towardOnly(all.norm, KIND_OF[card.id], twoTrack)) continue;
      const r = this.tryCard(card, text, all, twoTrack, finished, selfTalk, now);
      if (!r || r === "wait") continue;
      this.settled.add(key);
      const acct = account ? this.accountOf(card.id, money.mentions) : undefined;
      if (oneLine && ((account && acct && this.served.has(acct)) || this.everShown.has(card.id))) continue;
      // the client's own accounts are asked about once a call, in every lane
      if (account && this.everShown.has(card.id)) continue;
      passing.push({ card, pattern: r, via: "trigger", account: acct, money: account ? money.mentions.find((m) => m.cards.includes(card.id))?.kind : undefined });
    }
    return passing;
  }

  /**
   * One line per sentence (setting lane): after a line in this utterance or the last 5 s only the
   * client's own money stays; one winner; a repeat of the same money within 10 s waits; a money
   * mention with a card to pick replaces the other cards.
   */
  oneLineRule(said: Said, money: MoneyRead, passing: Passing[]): Passing[] {
    const { us, now, text, selfTalk, uttKey, sentences } = said;
    if (!this.oneLine() || !passing.length) return passing;
    if (us.line || now - this.lastLineAt < COACH.oneLine.withinS) {
      passing = money.sentence && !us.money ? passing.filter((p) => isAccountCard(p.card.id)) : [];
    }
    if (passing.length > 1) passing = [this.winner(passing, money.mentions, sentences)];
    const p = passing[0];
    if (p && isAccountCard(p.card.id) && this.lastMoneyLine && now - this.lastMoneyLine.at < COACH.moneyGapS && !AMOUNT.test(text)) {
      const acct = p.account ?? p.card.id;
      if (acct === this.lastMoneyLine.account || acct === "retired" || !(p.card.id in CARD_ACCOUNT)) passing = [];
    }
    if (!passing.some((q) => isAccountCard(q.card.id)) && money.lane && money.sentence && !money.waits && !selfTalk && !us.money) {
      const pick = this.pickMoney(money.mentions, uttKey, []);
      if (pick) passing = [pick];
    }
    return passing;
  }

  /** The gate for every passing card; with several, the one answering the client's question goes first under the cap. */
  gateAll(said: Said, money: MoneyRead, passing: Passing[]): Hit[] {
    if (passing.length > 1) passing = this.ranked(passing, said.sentences);
    // one line per sentence in every lane: a second card on the same words would only take the
    // slot the client's next moment needs
    if (!this.oneLine() && this.policy.oneLine) passing = said.us.line ? [] : passing.slice(0, 1);
    const hits: Hit[] = [];
    for (const p of passing) {
      const ownMoney = this.oneLine() && money.sentence && isAccountCard(p.card.id);
      const h = this.gate(p, said.now, said.uttKey, said.us, { exemptCap: ownMoney });
      if (h) hits.push(h);
    }
    return hits;
  }

  /** The money detector: the client's own money not yet asked about gets its card; with none left and two accounts and a sum known, the booking ask. */
  moneyDetector(said: Said, money: MoneyRead, hits: Hit[]): void {
    const { us, selfTalk, finished, uttKey, now, text } = said;
    if (us.money || !money.lane || selfTalk || money.waits || !money.mentions.length || !finished) return;
    const pick = this.pickMoney(money.mentions, uttKey, []);
    if (pick) {
      // the client's own money passes a full cap, as it does when it replaces a passing card
      const h = this.gate(pick, now, uttKey, us, { exemptCap: this.oneLine() && money.sentence && isAccountCard(pick.card.id) });
      if (h) hits.push(h);
    } else if (now - this.lastLineAt >= COACH.oneLine.withinS && !this.bookingBlocked && !this.bookingDone && this.accountsHeard.size >= 2 && AMOUNT.test(text)) {
      const b = this.bookingAsk(this.bookingOrder("money"), "more money talk", now, uttKey, us);
      if (b) hits.push(b);
    }
  }

  /** Booking: the follow-through after money, then the client's yes to the agent's offer. */
  booking(said: Said, money: MoneyRead): Hit | null {
    const { text, all, lastF, twoTrack, finished, selfTalk, now, uttKey, us } = said;
    return this.bookingFollow(text, all, lastF, money.mentions, twoTrack, finished, selfTalk, money.waits, now, uttKey, us) ?? this.bookingAgreed(lastF, finished, now, uttKey, us);
  }

  /**
   * The booking clock: a money line starts it; a later sentence of the same utterance that names
   * money restarts it from the utterance's first shown line.
   */
  bookingClockFrom(said: Said, money: MoneyRead): void {
    const { us, sentences } = said;
    if (us.firstAt !== null && (us.money || (sentences.length > 1 && money.mentionsLast.some((m) => m.own)))) this.bookingClock = { at: us.firstAt };
  }

  private accountOf(id: string, mentions: MoneyMention[]): string {
    const m = mentions.find((x) => x.cards.includes(id));
    if (m && id !== MY_MONEY_CARD) return m.kind;
    return CARD_ACCOUNT[id] ?? id;
  }

  private winner(passing: Passing[], mentions: MoneyMention[], sentences: string[]): Passing {
    for (const m of mentions) for (const id of m.cards) {
      const p = passing.find((q) => q.card.id === id);
      if (p) return p;
    }
    const acct = passing.find((q) => isAccountCard(q.card.id));
    if (acct) return acct;
    return this.ranked(passing, sentences)[0];
  }

  /**
   * Several cards pass: the card whose trigger sits in the client's own question answers it and goes
   * first; then the card set's order.
   */
  private ranked(passing: Passing[], sentences: string[]): Passing[] {
    const score = new Map(passing.map((p) => [p, this.askedIn(p, sentences) ? 1 : 0]));
    return [...passing].sort((a, b) => score.get(b)! - score.get(a)! || (this.order.get(a.card.id) ?? 0) - (this.order.get(b.card.id) ?? 0));
  }

  /** Does the card's trigger sit in a question the client asked? */
  private askedIn(p: Passing, sentences: string[]): boolean {
    if (p.via !== "trigger") return false;
    for (const s of sentences) {
      const f = forms(s);
      if (matches(f.norm, p.pattern) || (f.alt !== null && matches(f.alt, p.pattern))) return soundsLikeQuestion(s, f.norm);
    }
    return false;
  }

  /** Cards of the built-in roles that may show in a quiet phase. */
  private quietAllowed(phase: string): string[] {
    return this.cards.filter((c) => c.quietPhases?.includes(phase)).map((c) => c.id);
  }

  /** Booking asks in use, in their rank for this kind of moment. */
  private bookingOrder(kind: "money" | "agree"): string[] {
    return this.cardsInUse()
      .filter((c) => c.bookingAsk?.[kind] !== undefined)
      .sort((a, b) => a.bookingAsk![kind]! - b.bookingAsk![kind]!)
      .map((c) => c.id);
  }

  /** What one finished utterance leaves for the rest of the call. */
  private remember(text: string, last: string, isClient: boolean, twoTrack: boolean): void {
    const flags = this.esFlags.length ? this.esFlags : [false];
    this.langRing.push(flags[flags.length - 1] === true);
    if (this.langRing.length > COACH.callLanguageSentences) this.langRing.shift();
    const norm = normalize(text);
    const lastNorm = normalize(last);
    if (isClient && (twoTrack || hasFirstPerson(text))) {
      if (isWidowedSentence(norm)) this.widowed = true;
      const age = statedAge(lastNorm);
      if (age !== null) this.clientAge = age;
    }
    // a settled time books the call once the next meeting was on the table
    if (!this.booked && settlesTime(lastNorm) && (this.offer !== null || this.bookingDone)) this.booked = true;
  }

  /** The next lead of a dialer session: forget the last lead's accounts, booking and family; stops stay. */
  private newLead(): void {
    this.booked = false;
    this.offer = null;
    this.bookingDone = false;
    this.bookingClock = null;
    this.widowed = false;
    this.clientAge = null;
    this.accountsHeard.clear();
    this.served.clear();
    this.everShown.clear();
    this.noMoneyAt = -Infinity;
    this.lastMoneyLine = null;
  }

  /** The agent's sentence: an offer of the specialist or of two times, or a question about money. */
  private noteAgent(norm: string): void {
    const two = offersTwoTimes(norm);
    if (two || offersMeeting(norm)) this.offer = { count: this.sentenceCount, two };
    this.agentAskedMoney = detectMoney(norm, true).length > 0 && /(^| )(do you|did you|is there|are there|any|have you|anything)( |$)/.test(norm) ? this.sentenceCount : -1;
  }

  /** The client's yes right after the agent offered the specialist: ask which time, never whether. */
  private bookingAgreed(lastF: Forms, finished: boolean, now: number, uttKey: string, us: UttState): Hit | null {
    const o = this.offer;
    if (!o || o.two || !finished || us.line || this.bookingBlocked) return null;
    if (this.sentenceCount - o.count > 4) {
      this.offer = null;
      return null;
    }
    // a question about the offer ("is she going to sell me something?") leaves it open
    if (soundsLikeQuestion(lastF.norm, lastF.norm)) return null;
    this.offer = null;
    if (!agreesToOffer(lastF.norm)) return null;
    return this.bookingAsk(this.bookingOrder("agree"), "agrees", now, uttKey, us);
  }

  /** Is the call Spanish so far (most of its last finished sentences)? */
  private callIsSpanish(): boolean {
    if (this.policy.callLanguage === "en") return false;
    return this.langRing.filter(Boolean).length * 2 > Math.max(this.langRing.length, COACH.callLanguageMin);
  }

  /** The first card the detector's mentions can still show. */
  private pickMoney(mentions: MoneyMention[], uttKey: string, skip: readonly string[]): Passing | null {
    const oneLine = this.oneLine();
    const norm = forms(this.curText);
    for (const m of mentions) {
      for (const id of m.cards) {
        const card = this.byId.get(id);
        if (!card || skip.includes(id) || this.settled.has(uttKey + "\0" + id) || !this.fitsCall(card)) continue;
        if (ONLY[id] && !matchesAny(norm, ONLY[id])) continue;
        const acct = id === MY_MONEY_CARD ? m.kind : CARD_ACCOUNT[id] ?? m.kind;
        if (oneLine && (this.everShown.has(id) || this.served.has(m.kind) || this.served.has(acct))) continue;
        return { card, pattern: m.phrase, via: "money", money: m.kind, account: m.kind };
      }
    }
    return null;
  }

  private moneyWaits(last: string, lastF: Forms, twoTrack: boolean, finished: boolean, now: number): boolean {
    if (this.isHeld()) return true;
    if (twoTrack && !finished) return true;
    if (trustHit(lastF, "brushoff")) return true;
    // "I don't have any money for you" holds the money lines it names
    if (matchesAny(lastF, NO_MONEY)) return true;
    // a negation belongs to its own clause: "No, I have a 401k at work" answers another question
    for (const clause of last.split(/[,;:]|\s[-\u2013\u2014]+\s/)) {
      const n = normalize(clause);
      for (const m of detectMoney(n, twoTrack)) {
        const before = words(n).slice(Math.max(0, m.at - 4), m.at).join(" ");
        if (MONEY_NEGATION.test(before)) return true;
      }
    }
    // "if I won the lottery... I'd put it all in a CD": the money stays imagined while the client goes on in the conditional
    if (MONEY_IMAGINED.test(lastF.norm)) this.imaginedAt = this.sentenceCount;
    else if (this.sentenceCount - this.imaginedAt <= COACH.holdSentences && CONDITIONAL.test(lastF.norm)) return true;
    if (MONEY_COMPLAINT.test(lastF.norm) || MONEY_IMAGINED.test(lastF.norm) || MONEY_GIVEN_UP.test(lastF.norm) || INSURANCE_TALK.test(lastF.norm)) return true;
    return this.moneyRunFull(now);
  }

  /** Passing: does this card pass on this text? The pattern, "wait" (needs the finished sentence), or null. */
  private tryCard(card: Cue, text: string, all: Forms, twoTrack: boolean, finished: boolean, selfTalk: boolean, now: number): string | "wait" | null {
    const only = ONLY[card.id];
    if (only && !matchesAny(all, only)) return null;
    if (!this.fitsCall(card)) return null;
    const P = this.policy;
    const exempt = card.exempt === true;
    const account = isAccountCard(card.id);
    for (const pattern of card.patterns) {
      const useAlt = !matches(all.norm, pattern) && all.alt !== null && matches(all.alt, pattern);
      if (!useAlt && !matches(all.norm, pattern)) continue;
      if (!P.cardChecks) return pattern;
      if (!twoTrack && selfTalk && !exempt) return null;
      const checks = (this.checksByCard.get(card.id) ?? []).filter(
        (c) => (!c.patterns || c.patterns.includes(pattern)) && (!c.lanes || c.lanes.includes(this.lane)),
      );
      // a trigger in an unfinished sentence waits for its end: the words after it may hold a loss,
      // a hold or a question ("it's just me now, my husband passed"); exempt cards are urgent
      if ((checks.length > 0 || !twoTrack || !exempt) && !finished && !sentenceDone(text, pattern, useAlt)) return "wait";
      const clause = clauseAround(text, pattern, useAlt);
      if (!clause) continue;
      if (!twoTrack) {
        const n = words(all.norm).length;
        if (n >= COACH.longAgentWords && countWord(all.norm, "you") >= COACH.longAgentYou) {
          if (!account) continue;
          if (!firstPersonBefore(clause.norm, clause.at, COACH.clientHalfWords)) continue;
          if (/(^| )you( |$)/.test(clause.before)) continue;
        }
        if (!exempt && (AGENT_CLAUSE.test(clause.before) || isQuestion(clause.sentence))) continue;
      }
      let ok = true;
      for (const c of checks) {
        if (c.cut) ok = false;
        else if (c.require && !c.require.some((w) => matches(clause.norm, normalize(w)))) ok = false;
        else if (c.block && c.block.some((w) => matches(clause.norm, normalize(w)))) ok = false;
        else if (c.firstPersonBefore && !firstPersonBefore(clause.norm, clause.at, COACH.firstPersonWords)) ok = false;
        else if (c.needsTopic && !this.topics.has(c.needsTopic)) ok = false;
        else if (c.skipIfHeard && this.clientTopicsBefore.has(c.skipIfHeard)) ok = false;
        else if (c.moneyWithinS !== undefined && !(now - this.moneyHeardAt <= c.moneyWithinS)) ok = false;
        if (!ok) break;
      }
      if (ok) return pattern;
    }
    return null;
  }

  /** What the call so far rules out: a booking ask once booked, a spouse line for a widow, an age line below its age. */
  private fitsCall(card: Cue): boolean {
    if (this.booked && card.bookingAsk) return false;
    if (this.widowed && card.assumesSpouse) return false;
    if (card.minAge !== undefined && this.clientAge !== null && this.clientAge < card.minAge) return false;
    return true;
  }

  /** Localise a hit: the Spanish line when its sentence is Spanish; null when it has none. */
  private localize(p: Passing): { cue: Cue; lang?: "es" } | null {
    const spanish = this.sentenceIsSpanish(p);
    // a call held in Spanish so far shows its lines in Spanish, even on an English sentence
    if (!spanish && !this.callIsSpanish()) return { cue: p.card };
    const line = spanishCardLine(p.card.id);
    if (!line) return spanish ? null : { cue: p.card };
    return { cue: { ...p.card, coach_line: line, card_version: SPANISH_DRAFT }, lang: "es" };
  }

  private sentenceIsSpanish(p: Passing): boolean {
    if (this.policy.callLanguage === "es") return true;
    const flags = this.esFlags;
    if (!flags.length) return false;
    if (p.via === "money" || p.via === "booking" || p.via === "guard") return flags[flags.length - 1] === true;
    for (let i = 0; i < this.esSentences.length; i++) {
      const f = forms(this.esSentences[i]);
      if (matches(f.norm, p.pattern) || (f.alt !== null && matches(f.alt, p.pattern))) return flags[i] === true;
    }
    return flags[flags.length - 1] === true;
  }

  private gate(p: Passing, now: number, uttKey: string, us: UttState, opt: { exemptCap?: boolean; booking?: boolean; exemptOneLine?: boolean }): Hit | null {
    const loc = this.localize(p);
    if (!loc) return null;
    const hit: Hit = { cue: loc.cue, pattern: p.pattern, shown: false, heldBackBy: null, via: p.via };
    if (p.money) hit.money = p.money;
    if (loc.lang) hit.lang = loc.lang;
    const last = this.shownAt.get(p.card.id);
    const isMoney = p.via === "money" || isAccountCard(p.card.id);
    if (last !== undefined && now - last < p.card.cooldown_s) {
      hit.heldBackBy = "cooldown";
      this.counts.heldBack.cooldown++;
      return hit;
    }
    if (this.capFull(now) && !opt.booking && !opt.exemptCap) {
      hit.heldBackBy = "cap";
      this.counts.heldBack.cap++;
      return hit;
    }
    if (this.oneLine() && isMoney && this.moneyRunFull(now)) {
      hit.heldBackBy = "cap";
      this.counts.heldBack.cap++;
      return hit;
    }
    hit.shown = true;
    this.shownAt.set(p.card.id, now);
    this.everShown.add(p.card.id);
    this.lineTimes.push(now);
    if (this.lineTimes.length > 256) this.lineTimes.splice(0, 128);
    this.lastLineAt = now;
    us.line = true;
    if (us.firstAt === null) us.firstAt = now;
    if (isMoney) {
      this.moneyTimes.push(now);
      if (this.moneyTimes.length > 32) this.moneyTimes.splice(0, 16);
      const acct = p.account ?? CARD_ACCOUNT[p.card.id] ?? p.card.id;
      this.lastMoneyLine = { at: now, account: acct };
      this.served.add(acct);
      us.money = true;
    }
    void uttKey;
    return hit;
  }

  private bookingAsk(order: readonly string[], reason: string, now: number, uttKey: string, us: UttState): Hit | null {
    const inUse = this.cardsInUse();
    for (const id of order) {
      const card = inUse.find((c) => c.id === id);
      if (!card || this.settled.has(uttKey + "\0" + id) || !this.fitsCall(card)) continue;
      const last = this.shownAt.get(id);
      if (last !== undefined && now - last < card.cooldown_s) continue;
      if (this.oneLine() && this.everShown.has(id)) continue;
      this.settled.add(uttKey + "\0" + id);
      const h = this.gate({ card, pattern: reason, via: "booking" }, now, uttKey, us, { booking: true });
      if (h?.shown) {
        this.bookingDone = true;
        this.bookingClock = null;
      }
      return h;
    }
    return null;
  }

  private bookingFollow(
    text: string, all: Forms, lastF: Forms, mentions: MoneyMention[], twoTrack: boolean, finished: boolean, selfTalk: boolean, moneyWaits: boolean,
    now: number, uttKey: string, us: UttState,
  ): Hit | null {
    const P = this.policy;
    if (!P.bookingFollow || this.lane !== "setting" || !this.bookingClock) return null;
    if (this.bookingDone || this.bookingBlocked || moneyWaits || selfTalk || now - this.noMoneyAt < COACH.noMoneyS) return null;
    if (now - this.bookingClock.at > COACH.bookingFollow.withinS) {
      this.bookingClock = null;
      return null;
    }
    if (now - this.bookingClock.at < COACH.bookingFollow.minAfterS || us.line || !finished) return null;
    const prevNorm = normalize(this.prevText);
    const cand = this.candidates(all);
    const accountCardAgain = hasFirstPerson(text, all) && this.cardsInUse().some((c) => cand.has(c.id) && isAccountCard(c.id) && c.patterns.some((p) => matches(all.norm, p)));
    const namesAccount = (n: string) => detectMoney(n, true).length > 0;
    const amountAnswer = AMOUNT.test(text) && (namesAccount(all.norm) || namesAccount(prevNorm));
    // on two tracks a first-person account word is money talk, but only where the detector reads it as
    // the client's own ("I've heard of annuities" names one without holding it)
    const ownAccount = twoTrack && hasFirstPerson(text, all) && detectMoney(all.norm, true).some((m) => m.own);
    const moreMoney = mentions.length > 0 || accountCardAgain || amountAnswer || ownAccount;
    // more money talk books once two accounts are known and the client puts a sum on one
    if (moreMoney) return this.accountsHeard.size >= 2 && AMOUNT.test(text) ? this.bookingAsk(this.bookingOrder("money"), "more money talk", now, uttKey, us) : null;
    const prevQuestion = isQuestion(this.prevText) && (MONEY_Q_WORDS.some((w) => matches(prevNorm, w)) || TIME_WORDS.some((w) => matches(prevNorm, w)));
    if (!prevQuestion || matchesAny(lastF, NOT_AGREE)) return null;
    const agree = twoTrack ? words(lastF.norm).length <= 6 && matchesAny(lastF, AGREE) : matchesAny(lastF, AGREE_ONE);
    return agree ? this.bookingAsk(this.bookingOrder("agree"), "agrees", now, uttKey, us) : null;
  }

  /** The short-yes rule: a one-track "yes" right after the agent's money question. */
  private shortYes(last: string, now: number, uttKey: string, us: UttState): Hit[] | null {
    const f = forms(last);
    if (isQuestion(last)) {
      const clause = last.split(/[,;]/).pop() ?? last;
      const cf = forms(clause);
      if (words(cf.norm).length <= COACH.shortYes.questionWords && /(^| )(you|your)( |$)/.test(cf.norm)) {
        const ms = detectMoney(cf.norm, true);
        if (ms.length >= COACH.shortYes.listMin) this.lastMoneyQuestion = { at: now, kind: "general", phrase: ms.map((m) => m.phrase).join(", ") };
        else if (ms.length) this.lastMoneyQuestion = { at: now, kind: ms[0].kind, phrase: ms[0].phrase };
        else if (/(^| )(disability|retired)( |$)/.test(cf.norm)) {
          const phrase = /disability/.test(cf.norm) ? "disability" : "retired";
          this.lastMoneyQuestion = { at: now, kind: phrase === "retired" ? "retired" : "check", phrase };
        }
      }
      return null;
    }
    const q = this.lastMoneyQuestion;
    if (!q) return null;
    const n = words(f.norm);
    const isYes = n.length <= COACH.shortYes.maxWords && YES.some((y) => f.norm === y || f.norm.startsWith(y + " "));
    const namesIt = n.length <= 3 && detectMoney(f.norm, true).length > 0;
    if (!isYes && !namesIt) return null;
    this.lastMoneyQuestion = null;
    if (now - q.at > COACH.shortYes.withinS) return null;
    if (/(^| )(no|not|nope|nah)( |$)/.test(f.norm)) return null;
    const phase = this.detector.phaseAt(now);
    if (phase === "paperwork" || phase === "voicemail" || this.isHeld() || this.moneyRunFull(now)) return null;
    const list = q.kind === "retired" ? RETIRED_CARDS : q.kind === "general" ? [MY_MONEY_CARD] : [...(detectMoney(normalize(q.phrase), true)[0]?.cards ?? [MY_MONEY_CARD])];
    const mention: MoneyMention = { kind: q.kind, phrase: q.phrase, at: 0, own: true, cards: list };
    const pick = this.pickMoney([mention], uttKey, []);
    if (pick) {
      const h = this.gate({ ...pick, pattern: "yes to: " + q.phrase }, now, uttKey, us, {});
      if (h) {
        if (h.shown) this.bookingClock = { at: now };
        return [h];
      }
      return null;
    }
    if (now - this.lastLineAt >= COACH.oneLine.withinS && !this.bookingBlocked) {
      const b = this.bookingAsk(this.bookingOrder("money"), "yes to: " + q.phrase, now, uttKey, us);
      return b ? [b] : null;
    }
    return null;
  }

  private guardHit(g: GuardRecord, reason: string, now: number, spanish: boolean): Hit | null {
    this.lastGuardAt = now;
    let cue = guardAsCue(g);
    const hit: Hit = { cue, pattern: reason, shown: true, heldBackBy: null, via: "guard" };
    if (spanish || this.policy.callLanguage === "es" || this.callIsSpanish()) {
      cue = { ...cue, coach_line: g.es_line, card_version: SPANISH_DRAFT };
      hit.cue = cue;
      hit.lang = "es";
    }
    return hit;
  }

  private matchGuard(g: GuardRecord, phrases: string[], sentence: string, finished: boolean): string | null {
    const f = forms(sentence);
    const lower = sentence.toLowerCase();
    const phrase = firstMatchIn(f, phrases);
    if (phrase) {
      if (g.patternBlock && g.patternBlock.test(lower) && !GUARD_PERCENT.test(lower)) return null;
      return phrase;
    }
    if (finished && g.res.some((re) => re.test(lower)) && !(g.block && g.block.test(lower))) return "rate or promise";
    return null;
  }

  private twoTrackGuard(text: string, last: string, finished: boolean, now: number): Hit | null {
    const P = this.policy;
    if (!P.guards || P.speakerFree || P.source === "oneTrack" || now - this.lastGuardAt < COACH.guardEveryS) return null;
    for (const { g, phrases } of guards) {
      if (g.lane !== this.lane) continue;
      for (const s of splitSentences(text)) {
        const done = isFinished(s) || (finished && s === last);
        const r = this.matchGuard(g, phrases, s, done);
        if (r) return this.guardHit(g, r, now, this.esFlags[this.esFlags.length - 1] === true);
      }
    }
    return null;
  }

  private oneTrackGuard(last: string, now: number): Hit | null {
    const P = this.policy;
    if (!P.guards || now - this.lastGuardAt < COACH.guardEveryS) return null;
    if (isQuestion(last)) return null;
    const f = forms(last);
    if (REPORTED_SPEECH.test(f.norm)) return null;
    if (/(^| )(my|our) (money|account|accounts|401k|ira|pension|savings|advisor|husband|wife)( |$)/.test(f.norm)) return null;
    if (!/(^| )(you|your|this|it|we|i)( |$)/.test(f.norm)) return null;
    for (const { g, phrases } of guards) {
      if (!g.oneTrack || g.lane !== this.lane) continue;
      const r = this.matchGuard(g, phrases, last, true);
      if (r) return this.guardHit(g, r, now, this.esFlags[this.esFlags.length - 1] === true);
    }
    return null;
  }
}

function emptyCounters(): Counters {
  return { heldBack: { cooldown: 0, cap: 0 }, droppedNoTrack: 0, quieted: { rapport: 0, voicemail: 0, paperwork: 0 }, failed: 0 };
}

function matchesAny(f: Forms, phrases: readonly string[]): boolean {
  return firstMatchIn(f, phrases) !== null;
}

function firstMatchIn(f: Forms, phrases: readonly string[]): string | null {
  for (const p of phrases) if (matches(f.norm, p) || (f.alt !== null && matches(f.alt, p))) return p;
  return null;
}

function trustHit(f: Forms, kind: TrustGroup["kind"]): boolean {
  return trustGroups.some((g) => g.kind === kind && matchesAny(f, g.norm));
}

function isAgentStory(norm: string): boolean {
  return AGENT_STORY.some((re) => re.test(norm));
}

interface Clause {
  norm: string;
  /** Word index of the trigger inside `norm`. */
  at: number;
  /** The words before the trigger. */
  before: string;
  sentence: string;
}

/** The clause around a trigger: back 15 words or to the sentence mark, ahead to the next mark within 30 words. */
function clauseAround(text: string, pattern: string, useAlt: boolean): Clause | null {
  for (const s of splitSentences(text)) {
    const f = forms(s);
    const norm = useAlt && f.alt !== null ? f.alt : f.norm;
    const hay = " " + norm + " ";
    const pos = hay.indexOf(" " + pattern + " ");
    if (pos < 0) continue;
    const ws = words(norm);
    const at = hay.slice(1, pos + 1).trim() ? hay.slice(1, pos + 1).trim().split(" ").length : 0;
    const start = Math.max(0, at - COACH.agentSpeech.beforeWords);
    const plen = pattern.split(" ").length;
    const end = Math.min(ws.length, at + plen + COACH.agentSpeech.afterWords);
    const cw = ws.slice(start, end);
    return { norm: cw.join(" "), at: at - start, before: ws.slice(start, at).join(" "), sentence: s };
  }
  return null;
}

/** Is the sentence holding this trigger already finished (a later sentence is still growing)? */
function sentenceDone(text: string, pattern: string, useAlt: boolean): boolean {
  for (const s of splitSentences(text)) {
    const f = forms(s);
    const norm = useAlt && f.alt !== null ? f.alt : f.norm;
    if (matches(norm, pattern)) return isFinished(s);
  }
  return false;
}

/** Every mention of this kind of money is one the speaker would move toward ("into an IRA"). */
function towardOnly(norm: string, kind: string, twoTrack: boolean): boolean {
  const ms = detectMoney(norm, twoTrack).filter((m) => m.kind === kind);
  return ms.length > 0 && ms.every((m) => m.toward === true);
}
