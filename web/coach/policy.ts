// The coach's policy (what it may do on this call) and its fixed constants.
import type { Lane } from "./cues";

export type CallLanguage = "en" | "es" | "both";
export type Role = "setter" | "advisor" | "any";
export type Source = "twoTrack" | "oneTrack";

export interface Policy {
  lane: Exclude<Lane, "both">;
  clientTrack: "me" | "them";
  maxLinesPerWindow: number;
  windowS: number;
  speakerFree: boolean;
  moneyMoments: boolean;
  callTypes: boolean;
  bookingFollow: boolean;
  guards: boolean;
  cardChecks: boolean;
  oneLine: boolean;
  callLanguage: CallLanguage;
  role?: Role;
  source?: Source;
}

export type PolicyOptions = Partial<Policy> & Record<string, unknown>;

export const DEFAULT_POLICY: Readonly<Policy> = Object.freeze({
  lane: "setting",
  clientTrack: "them",
  maxLinesPerWindow: 2,
  windowS: 60,
  speakerFree: false,
  moneyMoments: true,
  callTypes: true,
  bookingFollow: true,
  guards: true,
  cardChecks: true,
  oneLine: true,
  callLanguage: "both",
});

/** Where the audio comes from decides whether one mixed track may be coached. */
export const SOURCE_SETTINGS: Record<Source, { speakerFree: boolean; label: string }> = {
  oneTrack: { speakerFree: true, label: "a dialer export or one mixed channel" },
  twoTrack: { speakerFree: false, label: "microphone and call audio apart" },
};

export function sourcePolicy(source: Source): Pick<Policy, "source" | "speakerFree"> {
  return { source, speakerFree: SOURCE_SETTINGS[source]?.speakerFree === true };
}

/** Values for scripted demonstration calls: two lines per 30 seconds. */
export const SCRIPTED_POLICY: Readonly<Partial<Policy>> = Object.freeze({ maxLinesPerWindow: 2, windowS: 30 });

/** The lanes in which the money detector runs. */
export const MONEY_MOMENT_LANES: readonly Lane[] = ["setting"];

const POLICY_KEYS = new Set<string>([...Object.keys(DEFAULT_POLICY), "role", "source"]);

export function resolvePolicy(options: PolicyOptions = {}): Policy {
  const out: Policy = { ...DEFAULT_POLICY };
  const src = options.source;
  if (src === "oneTrack" || src === "twoTrack") Object.assign(out, sourcePolicy(src));
  for (const [k, v] of Object.entries(options)) {
    if (v !== undefined && POLICY_KEYS.has(k)) (out as unknown as Record<string, unknown>)[k] = v;
  }
  if (out.callLanguage !== "en" && out.callLanguage !== "es" && out.callLanguage !== "both") out.callLanguage = "both";
  if (out.lane !== "setting" && out.lane !== "selling") out.lane = "setting";
  if (out.clientTrack !== "me" && out.clientTrack !== "them") out.clientTrack = "them";
  return out;
}

/** The coach's constants; the values are part of its behaviour. */
export const COACH = Object.freeze({
  decideByS: 150,
  decideOn: 3,
  decideRatio: 2,
  rapportMaxS: 25,
  voicemailQuietS: 45,
  paperworkQuietS: 75,
  twoTrack: { defaultType: "life_setting", defaultAfterS: 8 },
  guardEveryS: 300,
  bookingFollow: { minAfterS: 12, withinS: 240 },
  oneLine: { lanes: ["setting"] as readonly string[], withinS: 5 },
  agentSpeech: { beforeWords: 15, afterWords: 30 },
  firstPersonWords: 6,
  shortYes: { maxWords: 4, withinS: 15, questionWords: 25, listMin: 3 },
  selfTalkSpan: 2,
  noMoneyS: 180,
  longAgentWords: 40,
  longAgentYou: 2,
  clientHalfWords: 4,
  moneyGapS: 10,
  holdSentences: 2,
  /** The call's language is read from its last 6 finished sentences, once 3 are heard. */
  callLanguageSentences: 6,
  callLanguageMin: 3,
  /** An agent's opening after this many seconds starts the next lead of a dialer session. */
  newLeadAfterS: 60,
  moneyRunMax: 3,
  moneyRunS: 60,
  tailWords: 80,
  promptQuietS: 15,
  promptMaxWords: 45,
});
