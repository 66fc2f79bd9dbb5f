// Where the live call's "Say next" line comes from. The live call talks only to `CoachSource`;
// `createCoachSource` is the one place that picks the coach: the live call coach, which falls back
// to its short fixed list by itself when it cannot be built.
//
// The coach and its cards are most of the page's script, and no first screen needs them: they load
// on their own (at idle after the first screen, or when a call starts). Until they are there a source
// shows nothing new; `ready` settles once they are, and the next update feeds every line so far.
import type { LiveCorvin, LiveCorvinOptions } from "../coach";
import type { TranscriptLine } from "./types";

export interface CoachSource {
  /** Every line update of the call; returns a new line to show, or null to keep what is shown. */
  onLines(lines: TranscriptLine[]): string | null;
  /** Settles when the coach can answer (at once when it already could). */
  ready?: Promise<void>;
}

export interface CoachOptions {
  role?: string | null;
  view?: string | null;
  callLanguage?: string;
  log?: (event: string, detail?: unknown) => void;
  /** For tests: build the coach some other way. */
  build?: LiveCorvinOptions["build"];
}

type CoachModule = typeof import("../coach");

let loaded: CoachModule | null = null;
let loading: Promise<CoachModule> | null = null;

/** Loads the coach's module once; later calls share the first load. A failed load is tried again. */
export function loadCoach(): Promise<CoachModule> {
  if (!loading) {
    loading = import("../coach").then(
      (m) => (loaded = m),
      (err: unknown) => {
        loading = null;
        throw err;
      },
    );
  }
  return loading;
}

/** The coach of one live call (the page coaches it; a server-coached call never asks). */
export function createCoachSource(options: CoachOptions = {}): CoachSource {
  let live: LiveCorvin | null = null;
  const build = (m: CoachModule) =>
    (live ??= new m.LiveCorvin({
      role: options.role ?? undefined,
      view: options.view ?? undefined,
      callLanguage: options.callLanguage,
      log: options.log,
      build: options.build,
    }));
  if (loaded) build(loaded);
  const ready = loaded
    ? Promise.resolve()
    : loadCoach().then(build, (err: unknown) => options.log?.("coach_unavailable", String(err))).then(() => undefined);
  return {
    onLines: (lines) => (live ? (live.onLines(lines) ?? null) : null),
    ready,
  };
}
