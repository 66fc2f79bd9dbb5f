// "Call this client": the CRM hands the call to the note-taker screen with the client and the signal.
// The note-taker's opener decides the rest (a call already live in the page is brought forward).
import { openNotetaker as openCall } from "../notetaker/public";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface CallParams {
  clientId?: string | null;
  signalId?: string | null;
}

/** The note-taker's search parameters: ids kept only when they are UUIDs, in lower case. */
export function notetakerSearch(params: CallParams): { clientId?: string; signalId?: string } {
  const keep = (v?: string | null) => (v && UUID.test(v) ? v.toLowerCase() : undefined);
  return { clientId: keep(params.clientId), signalId: keep(params.signalId) };
}

export function openNotetaker(params: CallParams): void {
  openCall({ ...notetakerSearch(params) });
}
