// The note-taker screen's address parameters: read by the route itself, so kept apart from the
// note-taker's code, which loads with the screen.
export interface NotetakerParams {
  clientId?: string;
  signalId?: string;
  meetingRef?: string;
  name?: string;
  prompt?: string;
  mode?: string;
  ask?: string;
  file?: string;
  resume?: string;
}

const PARAM_NAMES: (keyof NotetakerParams)[] = ["clientId", "signalId", "meetingRef", "name", "prompt", "mode", "ask", "file", "resume"];

/** Keeps only non-empty text parameters. */
export function cleanParams(input: Record<string, unknown>): NotetakerParams {
  const out: NotetakerParams = {};
  for (const k of PARAM_NAMES) {
    // The router reads "ask=1" from the address as the number 1.
    const v = typeof input[k] === "number" && Number.isFinite(input[k]) ? String(input[k]) : input[k];
    if (typeof v === "string" && v.trim()) out[k] = v.trim();
  }
  return out;
}
