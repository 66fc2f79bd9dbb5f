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
    });
  });
  return { cards, problems };
}

/** The family of a card: the part of its id before the first hyphen. */
export function familyOf(id: string): string {
  const at = id.indexOf("-");
  return at < 0 ? id : id.slice(0, at);
}
