// The recording notice: when it must be said out loud, and the consent line kept in the notes.
import type { KeyFact } from "./types";
import { clockTime } from "./text";

export const NOTICE_TEXT = "This call is recorded so I can keep good notes for you. Is that all right?";

/** States where everyone on the call must agree to recording, by code, with their names. */
export const ALL_PARTY_STATES: Record<string, string> = {
  CA: "California", CT: "Connecticut", DE: "Delaware", FL: "Florida", IL: "Illinois", MD: "Maryland",
  MA: "Massachusetts", MI: "Michigan", MT: "Montana", NV: "Nevada", NH: "New Hampshire", OR: "Oregon",
  PA: "Pennsylvania", WA: "Washington",
};

/** The client's state code from the key fact "State": a two-letter code or a listed state's name. */
export function clientState(facts: KeyFact[] | null | undefined): string | null {
  const fact = (facts ?? []).find((f) => f.label.trim().toLowerCase() === "state");
  const v = (fact?.value ?? "").trim();
  if (/^[A-Za-z]{2}$/.test(v)) return v.toUpperCase();
  const byName = Object.entries(ALL_PARTY_STATES).find(([, name]) => name.toLowerCase() === v.toLowerCase());
  return byName ? byName[0] : null;
}

export interface NoticeRule {
  /** The notice must be said out loud before notes start. */
  spoken: boolean;
  /** The client's state code, when known. */
  state: string | null;
  /** "{state} requires everyone on the call to agree to recording." for an all-party state. */
  stateLine: string | null;
}

export function noticeRule(facts: KeyFact[] | null | undefined, serverRequires: boolean): NoticeRule {
  const state = clientState(facts);
  const allParty = state !== null && state in ALL_PARTY_STATES;
  return {
    spoken: serverRequires || state === null || allParty,
    state,
    stateLine: allParty ? `${ALL_PARTY_STATES[state]} requires everyone on the call to agree to recording.` : null,
  };
}

/** The line kept in the notes once the notice is confirmed. */
export function consentLine(at: Date | number, state: string | null, spoken: boolean): string {
  const where = state ? ` (${state})` : "";
  return spoken
    ? `Recording notice said out loud at ${clockTime(at)}${where}.`
    : `Recording notice given at ${clockTime(at)}${where}.`;
}
