// Where the live call's "Say next" line comes from. The live call talks only to `CoachSource`;
// `createCoachSource` is the one place that picks the coach: the live call coach, which falls back
// to its short fixed list by itself when it cannot be built.
import { LiveCorvin, type LiveCorvinOptions } from "../coach";
import type { TranscriptLine } from "./types";

export interface CoachSource {
  /** Every line update of the call; returns a new line to show, or null to keep what is shown. */
  onLines(lines: TranscriptLine[]): string | null;
}

export interface CoachOptions {
  role?: string | null;
  view?: string | null;
  callLanguage?: string;
  log?: (event: string, detail?: unknown) => void;
  /** For tests: build the coach some other way. */
  build?: LiveCorvinOptions["build"];
}

/** The coach of one live call (the page coaches it; a server-coached call never asks). */
export function createCoachSource(options: CoachOptions = {}): CoachSource {
  const live = new LiveCorvin({
    role: options.role ?? undefined,
    view: options.view ?? undefined,
    callLanguage: options.callLanguage,
    log: options.log,
    build: options.build,
  });
  return { onLines: (lines) => live.onLines(lines) ?? null };
}
