// Where the live call's "Say next" line comes from. The live call talks only to `CoachSource`;
// `createCoachSource` is the one place that picks the coach (the fallback list until the full
// coach is plugged in here).
import type { TranscriptLine } from "./types";

export interface CoachSource {
  /** Every line update of the call; returns the line to show now, or null for none. */
  onLines(lines: TranscriptLine[]): string | null;
}

const FALLBACK: [RegExp[], string][] = [
  [[/\b(i|we) (really )?(don'?t|do not) (really )?know\b/i], "Has anybody ever walked you through that?"],
  [[/\b(cds?|certificates?)\b/i, /\b(due|matur\w*|renew\w*|roll\w*)\b/i], "Ask what they plan to do when the CD comes due."],
  [[/(\b401\s*\(?\s*k\)?|\b403\s*\(?\s*b\)?|\biras?\b|\bpensions?\b)/i], "Ask who helps them with that account today."],
  [
    [/\bretir(e|ing)\b/i, /\b(next|this|soon|years?|in (\d+|a|one|two|three|four|five|six|seven|eight|nine|ten|a few|a couple))\b/i],
    "Ask what they want that first year of retirement to look like.",
  ],
  [[/\b(worried|nervous|scared|afraid)\b/i], "Ask what worries them most about it, then let them talk."],
];

/** The fallback line for one client sentence, or null. */
export function fallbackLine(text: string): string | null {
  for (const [tests, line] of FALLBACK) if (tests.every((t) => t.test(text))) return line;
  return null;
}

/** The fallback list: reads the client's last final line. */
export function fallbackCoach(): CoachSource {
  let lastKey = "";
  let shown: string | null = null;
  return {
    onLines(lines) {
      const last = [...lines].reverse().find((l) => l.final && l.side === "them" && l.text.trim());
      if (!last) return shown;
      const key = `${last.side}-${last.id}:${last.text}`;
      if (key === lastKey) return shown;
      lastKey = key;
      const line = fallbackLine(last.text);
      if (line) shown = line;
      return shown;
    },
  };
}

export interface CoachOptions {
  role?: string | null;
  view?: string | null;
  callLanguage?: string;
  log?: (event: string) => void;
}

/** The coach of one live call. */
export function createCoachSource(options: CoachOptions = {}): CoachSource {
  void options;
  return fallbackCoach();
}
