// Card records: the compiled form, the hit form, and the compiler that checks a card list.
import { normalize, patternVariants } from "./text";

export type Lane = "setting" | "selling" | "both";
export type Via = "trigger" | "money" | "booking" | "guard" | "profile";
export type HeldBackBy = "cooldown" | "cap" | "data_rule" | null;

/** One compiled card. `patterns` are normalised and already carry their contraction variants. */
export interface Cue {
  id: string;
  lane: Lane;
  track: "client";
  stage: string | null;
  patterns: string[];
  coach_line: string;
  cooldown_s: number;
  capture: "words" | "fact" | null;
  card_version: string | number | null;
  corpus_ids: string[];
  /** Passes on the agent's own talk of a one-track call and through the agent-clause test. */
  exempt?: boolean;
  /** A booking ask: its rank among the asks after more money talk and after the client agrees. */
  bookingAsk?: { money?: number; agree?: number };
  /** Call types that never use the card. */
  excludedTypes?: string[];
  /** Quiet phases the card may still show in. */
  quietPhases?: string[];
  /** The line speaks of a living spouse: not for a client who is widowed. */
  assumesSpouse?: boolean;
  /** The line suits clients of this age or older: a younger stated age keeps it away. */
  minAge?: number;
}

/** One utterance (or the part of it heard so far). */
export interface CoachInput {
  track?: string;
  uttId?: string | number;
  text?: string;
  nowS?: number;
  final?: boolean;
}

export interface Hit {
  cue: Cue;
  pattern: string;
  shown: boolean;
  heldBackBy: HeldBackBy;
  via: Via;
  money?: string;
  deferredFrom?: string;
  lang?: "es";
  fact?: string;
  knowledge?: string;
}

export interface CompileResult {
  cards: Cue[];
  problems: string[];
}

const LANES = new Set(["setting", "selling", "both"]);

/** Check and compile a card list. Never throws: every fault becomes a problem text. */
export function compileCues(list: unknown): CompileResult {
  if (!Array.isArray(list)) return { cards: [], problems: ["the cue list must be a JSON list"] };
  const cards: Cue[] = [];
  const problems: string[] = [];
  const seen = new Set<string>();
  list.forEach((rec: unknown, i: number) => {
    const place = `card ${i + 1}`;
    if (rec === null || typeof rec !== "object" || Array.isArray(rec)) {
      problems.push(`${place}: not an object`);
      return;
    }
    const r = rec as Record<string, unknown>;
    const id = typeof r.id === "string" ? r.id.trim() : "";
    if (!id) {
      problems.push(`${place}: missing id`);
      return;
    }
    const name = `${place} (${id})`;
    let drop = false;
    if (seen.has(id)) {
      problems.push(`${name}: duplicate id, first one kept`);
      return;
    }
    const lane = r.lane === undefined || r.lane === null ? "both" : r.lane;
    if (typeof lane !== "string" || !LANES.has(lane)) {
      problems.push(`${name}: lane must be "setting", "selling" or "both"`);
      drop = true;
    }
    const rawPatterns = Array.isArray(r.patterns) ? r.patterns.filter((p) => typeof p === "string") : [];
    if (rawPatterns.length === 0) {
      problems.push(`${name}: missing patterns`);
      drop = true;
    }
    const line = typeof r.coach_line === "string" ? r.coach_line.trim() : "";
    if (!line) {
      problems.push(`${name}: missing coach_line`);
      drop = true;
    }
    const patterns: string[] = [];
    for (const p of rawPatterns as string[]) {
      const n = normalize(p);
      if (!n) {
        problems.push(`${name}: pattern ${JSON.stringify(p)} is empty after normalising`);
        continue;
      }
      for (const v of patternVariants(n)) if (!patterns.includes(v)) patterns.push(v);
    }
    let cooldown = 0;
    if (r.cooldown_s !== undefined && r.cooldown_s !== null) {
      if (typeof r.cooldown_s === "number" && Number.isFinite(r.cooldown_s) && r.cooldown_s >= 0) cooldown = r.cooldown_s;
      else problems.push(`${name}: cooldown_s must be a number, 0 or more`);
    }
    let capture: Cue["capture"] = null;
    if (r.capture !== undefined && r.capture !== null) {
      if (r.capture === "words" || r.capture === "fact") capture = r.capture;
      else problems.push(`${name}: capture must be "words" or "fact"`);
    }
    if (drop) return;
    seen.add(id);
    if (patterns.length === 0) return;
    const version = r.card_version;
    const roles = cardRoles(r, name, problems);
    cards.push({
      id,
      lane: lane as Lane,
      track: "client",
      stage: typeof r.stage === "string" ? r.stage : null,
      patterns,
      coach_line: line,
      cooldown_s: cooldown,
      capture,
      card_version: typeof version === "string" || typeof version === "number" ? version : null,
      corpus_ids: Array.isArray(r.corpus_ids) ? r.corpus_ids.filter((c): c is string => typeof c === "string") : [],
      ...roles,
    });
  });
  return { cards, problems };
}

/** The family of a card: the part of its id before the first hyphen. */
export function familyOf(id: string): string {
  const at = id.indexOf("-");
  return at < 0 ? id : id.slice(0, at);
}

const PHASES = new Set(["rapport", "paperwork", "voicemail"]);

/** The card's role fields (exempt, booking ask, excluded call types, quiet phases, spouse, age); a bad value is a problem and is dropped. */
function cardRoles(r: Record<string, unknown>, name: string, problems: string[]): Partial<Cue> {
  const out: Partial<Cue> = {};
  const texts = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === "string") ? (v as string[]) : null;
  if (r.exempt !== undefined) {
    if (typeof r.exempt === "boolean") out.exempt = r.exempt;
    else problems.push(`${name}: exempt must be true or false`);
  }
  if (r.assumes_spouse !== undefined) {
    if (typeof r.assumes_spouse === "boolean") out.assumesSpouse = r.assumes_spouse;
    else problems.push(`${name}: assumes_spouse must be true or false`);
  }
  if (r.min_age !== undefined) {
    if (typeof r.min_age === "number" && Number.isInteger(r.min_age) && r.min_age > 0 && r.min_age < 130) out.minAge = r.min_age;
    else problems.push(`${name}: min_age must be a whole number of years`);
  }
  if (r.booking_ask !== undefined) {
    const b = r.booking_ask as Record<string, unknown> | null;
    const rank = (v: unknown) => v === undefined || (typeof v === "number" && Number.isInteger(v) && v > 0);
    if (b && typeof b === "object" && !Array.isArray(b) && rank(b.money) && rank(b.agree)) out.bookingAsk = { money: b.money as number | undefined, agree: b.agree as number | undefined };
    else problems.push(`${name}: booking_ask must be {money?, agree?} with whole ranks from 1`);
  }
  if (r.excluded_types !== undefined) {
    const t = texts(r.excluded_types);
    if (t) out.excludedTypes = t;
    else problems.push(`${name}: excluded_types must be a list of call types`);
  }
  if (r.quiet_phases !== undefined) {
    const t = texts(r.quiet_phases);
    if (t && t.every((x) => PHASES.has(x))) out.quietPhases = t;
    else problems.push(`${name}: quiet_phases must list "rapport", "paperwork" or "voicemail"`);
  }
  return out;
}
