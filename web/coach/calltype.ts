// Call types, roles and the detector that decides the type and the quiet phases of a call.
import { BUILT_IN_CARDS } from "./cards";
import type { Cue, Lane } from "./cues";
import { COACH, type Role } from "./policy";
import { matches } from "./text";
import { BUSINESS_PHRASES, CALL_TYPE_PHRASES, PAPERWORK_PHRASES, VOICEMAIL_PHRASES } from "./vocab";

export type CallType = "life_setting" | "mortgage_protection" | "annual_review" | "advisor_call";
export type Phase = "rapport" | "voicemail" | "paperwork" | null;

export interface CallTypeInfo {
  type: CallType;
  lane: Exclude<Lane, "both">;
  label: string;
  excluded: readonly string[];
  holdsFamilies: boolean;
}

/** Cards a call type never uses: each card names them in its own `excluded_types`. */
function excludedFrom(type: CallType): string[] {
  return BUILT_IN_CARDS.filter((c) => c.excluded_types?.includes(type)).map((c) => c.id);
}

export const CALL_TYPES: readonly CallTypeInfo[] = [
  { type: "life_setting", lane: "setting", label: "Life call", excluded: excludedFrom("life_setting"), holdsFamilies: true },
  { type: "mortgage_protection", lane: "setting", label: "Mortgage protection", excluded: excludedFrom("mortgage_protection"), holdsFamilies: true },
  { type: "annual_review", lane: "setting", label: "Annual review", excluded: excludedFrom("annual_review"), holdsFamilies: true },
  { type: "advisor_call", lane: "selling", label: "Advisor call", excluded: excludedFrom("advisor_call"), holdsFamilies: false },
];

export const ROLES: Record<Role, { start: CallType; allowed: readonly CallType[] }> = {
  setter: { start: "mortgage_protection", allowed: ["life_setting", "mortgage_protection", "annual_review"] },
  advisor: { start: "advisor_call", allowed: ["advisor_call"] },
  any: { start: "mortgage_protection", allowed: ["life_setting", "mortgage_protection", "annual_review", "advisor_call"] },
};

export function roleFor(lane: string): Role {
  return lane === "selling" ? "advisor" : "setter";
}

export function typeInfo(type: CallType): CallTypeInfo {
  return CALL_TYPES.find((t) => t.type === type)!;
}

export function laneForType(type: CallType): Exclude<Lane, "both"> {
  return typeInfo(type).lane;
}

/** Setter calls hold back discovery families of lane "both"; they may still show as account cards. */
export function isHeldFamily(id: string, lane: Lane): boolean {
  if (id === "qa-own-talk-to-spouse") return false;
  if (id.startsWith("qa-lead-")) return true;
  return lane === "both" && ["way-", "fr-", "qa-disc-", "ds-"].some((p) => id.startsWith(p));
}

/** Built-in cards that may pass in a quiet phase (each card names its phases in `quiet_phases`). */
export const RAPPORT_ALLOW: readonly string[] = BUILT_IN_CARDS.filter((c) => c.quiet_phases?.includes("rapport")).map((c) => c.id);
export const PAPERWORK_ALLOW_SELLING: readonly string[] = BUILT_IN_CARDS.filter((c) => c.quiet_phases?.includes("paperwork")).map((c) => c.id);

const REASSURANCE = /(^| )(nobody|no one|never|wont|will not|not going to|dont need|wont need|doesnt need|not asking|dont have to|no need)( [^ ]+){0,8} $/;

// plurals too: "I don't like annuities" is as much business as "annuity"
const ACCOUNT_WORDS = [
  "401k", "401ks", "403b", "ira", "iras", "roth", "pension", "pensions", "annuity", "annuities", "retirement", "savings", "social security", "tsp", "cd", "cds",
];

/** Cards in use for a call type (cached by the caller). */
export function cardsForType(cards: readonly Cue[], type: CallType, cardChecks: boolean): Cue[] {
  const info = typeInfo(type);
  return cards.filter(
    (c) =>
      (c.lane === "both" || c.lane === info.lane) &&
      !c.excludedTypes?.includes(type) &&
      !(cardChecks && info.holdsFamilies && isHeldFamily(c.id, c.lane)),
  );
}

/** Decides the call type from weighted phrases and keeps the quiet phases. */
export class CallTypeDetector {
  readonly role: Role;
  type: CallType;
  decided = false;
  businessHeard = false;
  voicemailUntil = -1;
  paperworkUntil = -1;
  private points = new Map<CallType, number>();
  private defaultApplied = false;
  private counted = new Set<string>();
  private lastUtt: string | null = null;

  constructor(role: Role, private readonly enabled: boolean, private readonly twoTrackDefault: boolean) {
    this.role = role;
    this.type = ROLES[role].start;
  }

  /** Feed one input's normalised text. */
  feed(norm: string, uttKey: string, nowS: number, twoTrackInput: boolean): void {
    if (!this.enabled || !norm) return;
    if (uttKey !== this.lastUtt) {
      this.lastUtt = uttKey;
      this.counted.clear();
    }
    if (BUSINESS_PHRASES.some((p) => matches(norm, normPhrase(p))) || ACCOUNT_WORDS.some((w) => matches(norm, w))) this.businessHeard = true;
    for (const p of VOICEMAIL_PHRASES) {
      const key = "v:" + p;
      if (!this.counted.has(key) && matches(norm, normPhrase(p))) {
        this.counted.add(key);
        this.voicemailUntil = Math.max(this.voicemailUntil, nowS + COACH.voicemailQuietS);
      }
    }
    for (const p of PAPERWORK_PHRASES) {
      const at = norm.indexOf(normPhrase(p));
      if (at < 0 || !matches(norm, normPhrase(p))) continue;
      // "nobody will ask for your social security number" reassures; it is not an application question
      if (REASSURANCE.test(norm.slice(0, at))) continue;
      this.paperworkUntil = Math.max(this.paperworkUntil, nowS + COACH.paperworkQuietS);
    }
    const allowed = ROLES[this.role].allowed;
    if ((this.twoTrackDefault || twoTrackInput) && !this.defaultApplied && !this.decided && nowS >= COACH.twoTrack.defaultAfterS) {
      this.defaultApplied = true;
      const def = COACH.twoTrack.defaultType as CallType;
      if (allowed.includes(def)) {
        this.type = def;
        this.businessHeard = true;
      }
    }
    if (!this.decided && nowS <= COACH.decideByS) {
      for (const t of allowed) {
        for (const [phrase, pts] of CALL_TYPE_PHRASES[t]) {
          const key = t + ":" + phrase;
          if (this.counted.has(key)) continue;
          if (matches(norm, normPhrase(phrase))) {
            this.counted.add(key);
            this.points.set(t, (this.points.get(t) ?? 0) + pts);
            this.businessHeard = true;
          }
        }
      }
      const ranked = [...allowed].sort((a, b) => (this.points.get(b) ?? 0) - (this.points.get(a) ?? 0));
      const best = ranked[0];
      const bestPts = this.points.get(best) ?? 0;
      const second = ranked.length > 1 ? this.points.get(ranked[1]) ?? 0 : 0;
      if (bestPts >= COACH.decideOn && bestPts >= COACH.decideRatio * second) {
        this.type = best;
        this.decided = true;
      }
    }
    if (!this.decided && nowS > COACH.decideByS) this.decided = true;
  }

  phaseAt(nowS: number): Phase {
    if (nowS < this.paperworkUntil) return "paperwork";
    if (nowS < this.voicemailUntil) return "voicemail";
    if (!this.businessHeard && nowS < COACH.rapportMaxS) return "rapport";
    return null;
  }
}

const normCache = new Map<string, string>();
/** Vocabulary phrases are written as said ("reason i'm calling"); match them normalised. */
export function normPhrase(p: string): string {
  let n = normCache.get(p);
  if (n === undefined) {
    n = p.toLowerCase().replace(/['\u2019]/g, "").replace(/[^\p{L}\p{N}]+/gu, " ").trim();
    normCache.set(p, n);
  }
  return n;
}
