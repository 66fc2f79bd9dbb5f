// Notes the server has not confirmed yet, kept on this device per signed-in user. Every write goes
// through one promise chain so two writers never interleave; a list that cannot be read is copied
// aside under its ":corrupt:" key and read as empty, never dropped.
import type { LiveSnapshot } from "./live-call";
import type { Point } from "./points";
import type { Fact, TranscriptLine } from "./types";

export interface PendingBody {
  summary: string;
  notes: string;
  facts: Fact[];
  client_id?: string | null;
  outcome?: string | null;
  /** When the call started and how long it ran, for the client's file. */
  started_ms?: number;
  duration_ms?: number;
}

export interface PendingNote {
  sessionId: string;
  clientId: string | null;
  clientName: string | null;
  body: PendingBody;
  createdAt: number;
  ended: boolean;
  ctx: { key?: string; noticeVersion?: string; consent?: unknown };
  checkpoint?: number;
  cutOff?: boolean;
  /** Stopped and waiting on a question (the outcome, or who the call was with): not sent until
   * the agent answers it, and offered again when the note-taker next opens. */
  asking?: "outcome" | "client";
  /** What the question needs to make the notes again with its answer. */
  call?: KeptCall;
  /** Never on the server (a device-only call filed from its journal): kept here until it is filed. */
  deviceOnly?: boolean;
  /** The server's session holding this note when it differs from `sessionId` (a device-only call
   * ended through a fresh session). */
  serverId?: string;
}

/** A stopped call as the pending list keeps it while a question waits. */
export interface KeptCall {
  key: string;
  local: boolean;
  lines: TranscriptLine[];
  /** False when the engine did not answer "stop" in time and its drafts were taken as final. */
  lastWordsKept: boolean;
  points: Point[];
  done: string[];
  heard: boolean;
  startedAt: number;
  stoppedAt: number;
  snapshot: LiveSnapshot;
}

/** Notes of this person the server does not have yet: the calls a sign-out would leave behind. */
export function unsentNotes(userId: string | null | undefined): PendingNote[] {
  return readPending(userId).filter((n) => !n.ended || n.deviceOnly);
}

export const pendingKey = (userId: string | null | undefined) => `kiv.notetaker.pending.${userId || "anon"}`;
export const consentKey = (userId: string | null | undefined) => `kiv.notetaker.consent.${userId || "anon"}`;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function isNote(v: unknown): v is PendingNote {
  return !!v && typeof v === "object" && typeof (v as PendingNote).sessionId === "string" && !!(v as PendingNote).body;
}

/** Reads the list; a corrupt copy is kept aside and the list reads as empty. */
export function readPending(userId: string | null | undefined, now: () => number = Date.now): PendingNote[] {
  const s = storage();
  if (!s) return [];
  const key = pendingKey(userId);
  const raw = s.getItem(key);
  if (raw === null) return [];
  try {
    const v = JSON.parse(raw);
    if (!Array.isArray(v) || !v.every(isNote)) throw new Error("not a list of notes");
    return v;
  } catch {
    try {
      s.setItem(`${key}:corrupt:${now()}`, raw);
      s.removeItem(key);
    } catch {
      // a full storage keeps the original where it is; it is still not read as notes
    }
    return [];
  }
}

let chain: Promise<unknown> = Promise.resolve();

/** Runs one change of the list after every earlier one. */
export function updatePending(
  userId: string | null | undefined,
  change: (list: PendingNote[]) => PendingNote[],
): Promise<PendingNote[]> {
  const run = chain.then(() => {
    const next = change(readPending(userId));
    storage()?.setItem(pendingKey(userId), JSON.stringify(next));
    return next;
  });
  chain = run.catch(() => undefined);
  return run;
}

export function putPending(userId: string | null | undefined, note: PendingNote): Promise<PendingNote[]> {
  return updatePending(userId, (list) => [...list.filter((n) => n.sessionId !== note.sessionId), note]);
}

export function dropPending(userId: string | null | undefined, sessionId: string): Promise<PendingNote[]> {
  return updatePending(userId, (list) => list.filter((n) => n.sessionId !== sessionId));
}

export function markPendingEnded(userId: string | null | undefined, sessionId: string, serverId?: string): Promise<PendingNote[]> {
  return updatePending(userId, (list) =>
    list.map((n) => (n.sessionId === sessionId ? { ...n, ended: true, ...(serverId && serverId !== sessionId ? { serverId } : {}) } : n)),
  );
}

/** Records a consent given on this device. */
export function rememberConsent(userId: string | null | undefined, sessionId: string, consent: unknown): void {
  const s = storage();
  if (!s) return;
  try {
    const raw = JSON.parse(s.getItem(consentKey(userId)) ?? "{}");
    const all = raw && typeof raw === "object" && !Array.isArray(raw) ? raw : {};
    all[sessionId] = consent;
    s.setItem(consentKey(userId), JSON.stringify(all));
  } catch {
    s.setItem(consentKey(userId), JSON.stringify({ [sessionId]: consent }));
  }
}
