// The built-in card set: one JSON file per family in this folder, loaded in the family order of the
// card keys. Each record carries its Spanish line and its examples; they are split off here so the
// engine sees plain card records.
import { FAMILY_ORDER } from "../vocab";

export interface CardRecord {
  id: string;
  lane: "setting" | "selling" | "both";
  track: "client";
  stage: string | null;
  patterns: string[];
  coach_line: string;
  cooldown_s: number;
  capture: "words" | "fact" | null;
  card_version: string | number | null;
  corpus_ids: string[];
  exempt?: boolean;
  booking_ask?: { money?: number; agree?: number };
  excluded_types?: string[];
  quiet_phases?: string[];
  assumes_spouse?: boolean;
  min_age?: number;
}

export interface CardFileRecord extends CardRecord {
  es_line?: string;
  fires?: string[];
  quiet?: string[];
}

export interface CardExamples {
  fires: string[];
  quiet: string[];
}

const files = import.meta.glob<CardFileRecord[]>("./*.json", { eager: true, import: "default" });

/** Family files present, in load order (unknown families last, by name). */
export const CARD_FILES: readonly string[] = Object.keys(files)
  .map((p) => p.replace(/^\.\//, "").replace(/\.json$/, ""))
  .sort((a, b) => {
    const ia = FAMILY_ORDER.indexOf(a);
    const ib = FAMILY_ORDER.indexOf(b);
    return (ia < 0 ? 1e9 : ia) - (ib < 0 ? 1e9 : ib) || a.localeCompare(b);
  });

const records: CardFileRecord[] = CARD_FILES.flatMap((f) => {
  const list = files[`./${f}.json`];
  return Array.isArray(list) ? list : [];
});

export const BUILT_IN_CARDS: readonly CardRecord[] = records.map((r) => {
  const { es_line: _es, fires: _f, quiet: _q, ...card } = r;
  void _es;
  void _f;
  void _q;
  return card as CardRecord;
});

/** Spanish coach lines by card id. */
export const SPANISH_CARD_LINES: Readonly<Record<string, string>> = Object.fromEntries(
  records.filter((r) => typeof r.es_line === "string" && r.es_line.trim()).map((r) => [r.id, r.es_line!.trim()]),
);

/** Each card's proof: client sentences that must trigger it and near misses that must not. */
export const CARD_EXAMPLES: Readonly<Record<string, CardExamples>> = Object.fromEntries(
  records.map((r) => [r.id, { fires: Array.isArray(r.fires) ? r.fires : [], quiet: Array.isArray(r.quiet) ? r.quiet : [] }]),
);

export const demoCueMeta = { synced: "2026-11-30", count: BUILT_IN_CARDS.length, source: "built-in" } as const;
