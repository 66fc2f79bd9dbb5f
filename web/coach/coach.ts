// The coach as the live call uses it: createCoach picks the matcher alone or the profile wrapper;
// ProfileCoach adds the track-swap guard, utterance keys and the profile engine; CorvinCoach applies
// the data rule for the viewer; LiveCorvin turns transcript lines into coach input.
import { BUILT_IN_CARDS } from "./cards";
import type { CoachInput, Cue, Hit } from "./cues";
import { AGENT_OPENING } from "./data/checks";
import { corvinDataRule, FULL_VIEW_ROLES } from "./datarule";
import { CueMatcher, type Counters, type SpeakerState } from "./matcher";
import { resolvePolicy, sourcePolicy, type CallLanguage, type PolicyOptions } from "./policy";
import { PROFILE_ENGINE_DEFAULT, ProfileEngine, profileReady, spanishProfileLine, type Pick } from "./profile";
import { isSpanish, SPANISH_DRAFT } from "./spanish";
import { isFinished, normalize, splitSentences } from "./text";

/** What the live call and the replay tool need of a coach. */
export interface Coach {
  evaluate(input: CoachInput): Hit[];
  newCall(): void;
  readonly speakerState: SpeakerState;
  readonly heldBack: Counters["heldBack"];
  readonly droppedNoTrack: number;
  readonly quieted: Counters["quieted"];
  readonly lane: "setting" | "selling";
  readonly type: string;
}

export interface CoachExtra {
  viewerRole?: string;
  enrichment?: Record<string, unknown> | null;
  hideRecordLine?: boolean;
}

const SWAP_WINDOW_S = 90;

/** The matcher plus the profile engine, with the wrapper's own two guards. */
export class ProfileCoach implements Coach {
  readonly matcher: CueMatcher;
  private readonly cards: readonly unknown[];
  private readonly extra: CoachExtra;
  private engine: ProfileEngine | null = null;
  private engineOn = true;
  private swapDecided = false;
  private swapped = false;
  private swapQuiet = false;
  private keys = new Map<string, { text: string; reuse: number; key: string }>();
  private lastRawKey: string | null = null;
  private profileDone = new Set<string>();
  private lastClientSpanish = false;

  constructor(cards: readonly unknown[], options: PolicyOptions = {}, extra: CoachExtra = {}) {
    this.cards = cards;
    this.extra = extra;
    this.matcher = new CueMatcher(cards, options);
    this.newCall();
  }

  newCall(): void {
    this.matcher.newCall();
    this.engineOn = true;
    this.engine = new ProfileEngine({ role: this.extra.viewerRole ?? "setter", enrichment: this.extra.enrichment ?? null, hideRecordLine: this.extra.hideRecordLine });
    this.swapDecided = false;
    this.swapped = false;
    this.swapQuiet = false;
    this.keys.clear();
    this.lastRawKey = null;
    this.profileDone.clear();
    void this.cards;
  }

  get speakerState() {
    return this.matcher.speakerState;
  }
  get heldBack() {
    return this.matcher.heldBack;
  }
  get droppedNoTrack() {
    return this.matcher.droppedNoTrack;
  }
  get quieted() {
    return this.matcher.quieted;
  }
  get lane() {
    return this.matcher.lane;
  }
  get type() {
    return this.matcher.type;
  }
  get tracksSwapped() {
    return this.swapped;
  }
  get quietForCall() {
    return this.swapQuiet;
  }
  get profile(): ProfileEngine | null {
    return this.engineOn ? this.engine : null;
  }

  /** A new key when the transcriber reuses an id for unrelated words after another utterance. */
  private uttKey(track: string, id: string, text: string): string {
    const raw = track + "\u0000" + id;
    const norm = normalize(text);
    const prev = this.keys.get(raw);
    let entry = prev;
    if (!prev) entry = { text: norm, reuse: 0, key: id };
    else if (this.lastRawKey !== raw && !(norm.startsWith(prev.text) || prev.text.startsWith(norm))) {
      entry = { text: norm, reuse: prev.reuse + 1, key: `${id}~${prev.reuse + 1}` };
    } else entry = { ...prev, text: norm };
    this.keys.set(raw, entry!);
    if (this.keys.size > 512) this.keys.delete(this.keys.keys().next().value!);
    this.lastRawKey = raw;
    return entry!.key;
  }

  evaluate(input: CoachInput): Hit[] {
    const text = typeof input?.text === "string" ? input.text : "";
    if (!text.trim()) return [];
    const now = Math.max(0, Number(input.nowS) || 0);
    const rawTrack = input.track;
    const twoTrack = rawTrack === "me" || rawTrack === "them";
    // track swap: the agent's opening heard on the client's track
    if (twoTrack && this.matcher.policy.cardChecks) {
      const opening = AGENT_OPENING.some((re) => re.test(normalize(text)));
      if (opening) {
        const clientTrack = this.matcher.policy.clientTrack;
        if (!this.swapDecided && now <= SWAP_WINDOW_S) {
          this.swapDecided = true;
          if (rawTrack === clientTrack) this.swapped = true;
        } else if (this.swapped && rawTrack !== clientTrack) this.swapQuiet = true;
      }
    }
    if (this.swapQuiet) return [];
    const track = twoTrack && this.swapped ? (rawTrack === "me" ? "them" : "me") : rawTrack;
    const key = this.uttKey(String(rawTrack ?? ""), String(input.uttId ?? ""), text);
    const mapped: CoachInput = { ...input, track, uttId: key };
    const hits = this.matcher.evaluate(mapped);
    if (!this.engineOn || !this.engine || input.final !== true) return hits;
    // one-track input the matcher refused is refused here too
    if (!twoTrack && !this.matcher.policy.speakerFree) return hits;
    if (this.profileDone.has(String(track) + "\u0000" + key)) return hits;
    this.profileDone.add(String(track) + "\u0000" + key);
    if (this.profileDone.size > 1024) this.profileDone.delete(this.profileDone.values().next().value!);
    if (this.matcher.stoppedBy !== null || this.matcher.holding) return hits;
    try {
      const clientTrack = this.matcher.policy.clientTrack;
      const who = !twoTrack || track === clientTrack ? "client" : "agent";
      const last = splitSentences(text).filter((s) => isFinished(s) || true).pop() ?? text;
      if (who === "client") this.lastClientSpanish = isSpanish(last);
      const resets = this.engine.screenResets;
      const P = this.matcher.policy;
      const capOk = P.maxLinesPerWindow === 0 || this.matcher.linesInWindow(now) < P.maxLinesPerWindow;
      const pick = this.engine.onSentence(who, text, now, {
        callType: this.matcher.type,
        phase: this.matcher.phaseNow,
        capOk,
        lineShownNow: hits.some((h) => h.shown),
        lastLineAt: this.matcher.lastLineTime,
        moneyCardAt: Number.isFinite(this.matcher.lastMoneyCardAt) ? this.matcher.lastMoneyCardAt : undefined,
        bookingAllowed: !this.matcher.bookingBlocked,
        moneyHeld: this.matcher.holding,
      });
      if (this.engine.screenResets !== resets) this.matcher.clearExternalLines();
      if (!pick) return hits;
      const hit = this.toHit(pick, who === "client" && this.lastClientSpanish);
      if (!hit) return hits;
      this.matcher.noteExternalLine(now);
      return [...hits, hit];
    } catch {
      this.engineOn = false;
      return hits;
    }
  }

  private toHit(p: Pick, lastSpanish: boolean): Hit | null {
    const spanish = this.matcher.policy.callLanguage === "es" || (this.matcher.policy.callLanguage === "both" && lastSpanish);
    let line = p.line;
    if (spanish) {
      const es = spanishProfileLine(p.line, p.place);
      if (!es) return null;
      line = es;
    }
    const cue: Cue = {
      id: p.id, lane: "both", track: "client", stage: null, patterns: [], coach_line: line, cooldown_s: 0, capture: null,
      card_version: spanish ? SPANISH_DRAFT : null, corpus_ids: [],
    };
    const hit: Hit = { cue, pattern: p.topic, shown: true, heldBackBy: null, via: "profile" };
    if (spanish) hit.lang = "es";
    if (p.fact) hit.fact = p.fact;
    if (p.knowledge) hit.knowledge = p.knowledge;
    (hit as Hit & { origin?: string }).origin = p.origin;
    return hit;
  }
}

export interface CreateCoachOptions extends PolicyOptions {
  profileEngine?: boolean;
}

/** The matcher alone, or the profile wrapper once its configuration is complete. */
export function createCoach(cards: readonly unknown[], options: CreateCoachOptions = {}, extra: CoachExtra = {}): Coach {
  const { profileEngine = PROFILE_ENGINE_DEFAULT, ...rest } = options;
  if (!profileEngine || !profileReady()) return new CueMatcher(cards, rest);
  try {
    return new ProfileCoach(cards, rest, extra);
  } catch {
    return new CueMatcher(cards, rest);
  }
}

export interface CorvinOptions {
  role?: string;
  view?: string;
  cues?: readonly unknown[];
  clientTrack?: "me" | "them";
  callLanguage?: CallLanguage | string;
  profileEngine?: boolean;
}

export interface CorvinCounts {
  blocked: number;
  failed: number;
}

/** The coach of one live call, with the viewer's data rule. */
export class CorvinCoach {
  readonly coach: Coach;
  readonly callType: "discovery" | "life_call";
  readonly viewerRole: string;
  readonly counts: CorvinCounts = { blocked: 0, failed: 0 };

  constructor(opts: CorvinOptions = {}) {
    const role = String(opts.role ?? "setter").toLowerCase();
    const fullView = FULL_VIEW_ROLES.includes(role);
    const advisorView = fullView && opts.view === "advisor";
    this.callType = advisorView ? "discovery" : "life_call";
    this.viewerRole = fullView ? role : "setter";
    const policy = resolvePolicy({
      ...sourcePolicy("twoTrack"),
      lane: advisorView ? "selling" : "setting",
      role: advisorView ? "advisor" : "setter",
      clientTrack: opts.clientTrack ?? "them",
      callLanguage: (opts.callLanguage as CallLanguage) ?? "both",
    });
    this.coach = createCoach(opts.cues ?? BUILT_IN_CARDS, { ...policy, profileEngine: opts.profileEngine }, { viewerRole: this.viewerRole, enrichment: null });
  }

  evaluate(input: CoachInput): Hit[] {
    let hits: Hit[];
    try {
      hits = this.coach.evaluate(input);
    } catch {
      this.counts.failed++;
      return [];
    }
    return hits.map((h) => {
      const origin = (h as Hit & { origin?: string }).origin ?? "transcript";
      const texts = [h.cue.coach_line, h.fact ?? "", h.knowledge ?? ""].filter(Boolean);
      if (!h.shown || corvinDataRule({ origin, texts }, this.viewerRole, this.callType)) return h;
      this.counts.blocked++;
      return { ...h, shown: false, heldBackBy: "data_rule" as const };
    });
  }

  newCall(): void {
    this.coach.newCall();
  }
}

/** A transcript line as the note-taker sends it. */
export interface TranscriptLine {
  id: number;
  side: "you" | "them" | string;
  text: string;
  final: boolean;
  atMs: number;
}

export interface LiveCorvinOptions extends CorvinOptions {
  /** The server coaches this call: nothing runs here. */
  serverCoach?: boolean;
  /** Diagnostics hook ("corvin_unavailable"). */
  log?: (event: string, detail?: unknown) => void;
  /** For tests: build the coach some other way. */
  build?: (opts: CorvinOptions) => CorvinCoach;
}

/** Feeds the live call's transcript lines to the coach; gives the line to show, if any. */
export class LiveCorvin {
  readonly corvin: CorvinCoach | null = null;
  readonly serverCoach: boolean;
  // what was fed, per track and line id (no string keys: this runs over every line on every update)
  private fed = { me: new Map<number, { text: string; final: boolean }>(), them: new Map<number, { text: string; final: boolean }>() };
  private lastFallback: string | undefined;

  constructor(opts: LiveCorvinOptions = {}) {
    this.serverCoach = opts.serverCoach === true;
    if (this.serverCoach) return;
    try {
      this.corvin = (opts.build ?? ((o) => new CorvinCoach(o)))(opts);
    } catch (e) {
      this.corvin = null;
      opts.log?.("corvin_unavailable", String(e));
    }
  }

  /** True when the coach could not be built and the fallback list coaches instead. */
  get usingFallback(): boolean {
    return !this.serverCoach && this.corvin === null;
  }

  onLines(lines: readonly TranscriptLine[]): string | undefined {
    if (this.serverCoach || !Array.isArray(lines)) return undefined;
    if (!this.corvin) {
      const line = fallbackLine(lines);
      if (line && line !== this.lastFallback) {
        this.lastFallback = line;
        return line;
      }
      return undefined;
    }
    let shown: string | undefined;
    for (const l of lines) {
      if (!l || typeof l.text !== "string" || !(l.id >= 0)) continue;
      if (l.final && this.fed[l.side === "you" ? "me" : "them"].get(l.id)?.final) continue;
      if (!l.text.trim()) continue;
      const track = l.side === "you" ? "me" : "them";
      const fed = this.fed[track];
      const prev = fed.get(l.id);
      const final = l.final === true;
      if (prev && (prev.final || (prev.text === l.text && prev.final === final))) continue;
      if (prev) {
        prev.text = l.text;
        prev.final = final;
      } else fed.set(l.id, { text: l.text, final });
      const nowS = Math.max(0, Number(l.atMs) || 0) / 1000;
      const hits = this.corvin.evaluate({ track, uttId: String(l.id), text: l.text, nowS, final });
      for (const h of hits) if (h.shown) shown = h.cue.coach_line;
    }
    return shown;
  }
}

const FALLBACK: readonly [RegExp, string][] = [
  [/\b(i|we) (do not|don't|dont) (really )?know\b/i, "Has anybody ever walked you through that?"],
  [/\b(cd|certificate)s?\b[^.?!]*\b(due|matur\w*|renew\w*|roll\w*)\b|\b(due|matur\w*|renew\w*|roll\w*)\b[^.?!]*\b(cd|certificate)s?\b/i, "Ask what they plan to do when the CD comes due."],
  [/\b(401\s?\(?k\)?|403\s?\(?b\)?|ira|pension)\b/i, "Ask who helps them with that account today."],
  [/\bretir(e|ing)\b[^.?!]*\b(next|this|in \d+|in (a|one|two|three|four|five|six|seven|eight|nine|ten)|soon|year)\b/i, "Ask what they want that first year of retirement to look like."],
  [/\b(worried|nervous|scared|afraid)\b/i, "Ask what worries them most about it, then let them talk."],
];

/** The coach-less fallback: one line from the client's last final line, or undefined. */
export function fallbackLine(lines: readonly TranscriptLine[]): string | undefined {
  const last = [...lines].reverse().find((l) => l && l.side !== "you" && l.final && typeof l.text === "string");
  if (!last) return undefined;
  for (const [re, line] of FALLBACK) if (re.test(last.text)) return line;
  return undefined;
}
