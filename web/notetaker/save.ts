// After stop: the recap, the notes, and saving them to the client's file. The notes go to the
// pending list on this device first and leave it only once the server has filed them.
import { macJournal } from "../bridge";
import { announceBookChange } from "../server";
import { statusOf, type NotetakerApi } from "./api";
import { dropPending, markPendingEnded, putPending, readPending, type KeptCall, type PendingNote } from "./pending";
import type { Point } from "./points";
import { summarize, type Summary } from "./summarize";
import { joinList, newCallKey } from "./text";
import type { TranscriptLine } from "./types";

export const OUTCOMES = ["Held", "No-show", "Rescheduled", "Signed", "Funded"] as const;

const CLIENT_WORDS = /(\$|\d|\b(thousand|million|grand|401k|401\(k\)|ira|pension|cd|savings|account|retire\w*|advisor|planner|worr\w*|nervous|scared|afraid|don'?t know|not sure)\b)/i;

/** The client's words worth keeping: final "them" lines that are not questions and name money, an
 * account, retirement, an advisor, a worry, or not knowing. */
export function theirWords(lines: TranscriptLine[], max = 3): string[] {
  const out: string[] = [];
  // From the end: a long call does not re-read every line for the last three.
  for (let i = lines.length - 1; i >= 0 && out.length < max; i--) {
    const l = lines[i];
    if (l.final && l.side === "them" && !l.text.trim().endsWith("?") && CLIENT_WORDS.test(l.text)) out.push(l.text.trim());
  }
  return out.reverse();
}

export function recap(opts: {
  points: Point[];
  done: string[];
  lines: TranscriptLine[];
  clientName: string | null;
  outcome?: string | null;
  nextStepHeard?: boolean;
}): string[] {
  const name = opts.clientName?.trim() || "them";
  const covered = opts.points.filter((p) => opts.done.includes(p.id)).map((p) => p.label);
  const missed = opts.points.filter((p) => !opts.done.includes(p.id));
  const out: string[] = [];
  if (covered.length) out.push(`Covered: ${covered.join("; ")}.`);
  if (missed.length) out.push(`Missed: ${missed.map((p) => p.label).join("; ")}.`);
  const words = theirWords(opts.lines);
  if (words.length) out.push(`In their words: "${words.join('" "')}"`);
  const nextDone = opts.points.length > 0 && opts.done.includes(opts.points[opts.points.length - 1].id);
  if (opts.outcome) out.push(`Outcome: ${opts.outcome}.`);
  else if (nextDone) out.push(`A next step came up on the call. Book it for ${name} so it shows in Deals.`);
  else if (missed.length) out.push(`Call ${name} back. Still to cover: ${missed[0].label}.`);
  else out.push(`Call ${name} back to set a time.`);
  return out;
}

/** The note line of a call whose engine did not give its last lines at stop. */
export const LAST_WORDS_AS_HEARD =
  "Kiv did not finish the last words in time, so the last lines are kept as first heard and may be cut short.";

/** A stopped call's summary and notes: the consent line, the recap, and a word on last lines
 * that were kept as drafts. */
export function callSummary(
  call: {
    lines: TranscriptLine[];
    points: Point[];
    done: string[];
    lastWordsKept: boolean;
    snapshot: { consentLine: string | null };
  },
  clientName: string | null,
  outcome: string | null = null,
): Summary {
  const lines = recap({ points: call.points, done: call.done, lines: call.lines, clientName, outcome });
  const noteLines = [call.snapshot.consentLine ?? "", ...(call.lastWordsKept ? [] : [LAST_WORDS_AS_HEARD]), ...lines];
  return summarize({ lines: call.lines, client: clientName, noteLines });
}

export interface SaveInput {
  api: NotetakerApi | null;
  userId: string;
  sessionId: string;
  key: string;
  local: boolean;
  clientId: string | null;
  clientName: string | null;
  summary: Summary;
  outcome: string | null;
  consent: unknown;
  noticeVersion: string;
  consentStored?: boolean;
  /** When the call started and stopped (ms since the epoch), when known. */
  startedAt?: number;
  stoppedAt?: number;
  /** Keep the journal entry open (pending) when the note is not filed. */
  journal?: boolean;
}

export interface SaveResult {
  ok: boolean;
  /** The screen's message. */
  message: string;
  filed: boolean;
}

export const SAVE_FAILED = "Could not save the notes.";
export const NOT_ON_FILE = "The note was not saved on the file. It is kept on this device in Unfiled notes.";

export function savedLine(facts: number, outcome: string | null, noteFiled: boolean): string {
  const parts: string[] = [];
  if (noteFiled) parts.push("the note");
  if (facts) parts.push(`${facts} fact${facts === 1 ? "" : "s"}`);
  if (outcome) parts.push(`outcome ${outcome}`);
  const out = parts.length ? `Saved: ${joinList(parts)}.` : "Saved.";
  return noteFiled ? out : `${out} ${NOT_ON_FILE}`;
}

/** Saves a call's notes; the pending list holds them until the server confirms. */
export async function saveNotes(input: SaveInput): Promise<SaveResult> {
  const body = {
    summary: input.summary.summary,
    notes: input.summary.notes,
    facts: input.summary.facts,
    client_id: input.clientId,
    outcome: input.outcome,
    ...(input.startedAt ? { started_ms: Math.round(input.startedAt) } : {}),
    ...(input.startedAt && input.stoppedAt ? { duration_ms: Math.max(0, Math.round(input.stoppedAt - input.startedAt)) } : {}),
  };
  const note: PendingNote = {
    sessionId: input.sessionId,
    clientId: input.clientId,
    clientName: input.clientName,
    body,
    createdAt: Date.now(),
    ended: false,
    ctx: { key: input.key, noticeVersion: input.noticeVersion, consent: input.consent },
  };
  await putPending(input.userId, note);
  if (!input.api) return { ok: false, message: SAVE_FAILED, filed: false };
  let sessionId = input.sessionId;
  let key = input.key;
  if (input.local) {
    // A device-only call is filed through a fresh server session, ended at once.
    key = newCallKey();
    try {
      const s = await input.api.start({ key, clientId: input.clientId });
      sessionId = s.session_id;
    } catch (err) {
      const st = statusOf(err);
      if (st === 404) return { ok: false, message: "The notetaker service is not available yet.", filed: false };
      if (st === 409)
        return { ok: false, message: "Another call is still open on the server. These notes save once it ends.", filed: false };
      return { ok: false, message: SAVE_FAILED, filed: false };
    }
  }
  try {
    const reply = await input.api.end(sessionId, key, { ...body, consent: input.consent ?? undefined });
    const filed = !!input.clientId && reply?.note_saved !== false;
    // The client's page, the deal queue and the advisor's day show the note and the outcome now.
    if (filed || reply?.outcome_saved === true) announceBookChange();
    if (filed) {
      await dropPending(input.userId, input.sessionId);
      void macJournal.done(input.sessionId);
    } else {
      await markPendingEnded(input.userId, input.sessionId, sessionId);
      void macJournal.mark(input.sessionId, { ended: true });
    }
    // The message names only what the server says it took.
    const outcomeSaved = !!input.outcome && reply?.outcome_saved !== false;
    let message = savedLine(input.summary.facts.length, outcomeSaved ? input.outcome : null, filed);
    if (input.outcome && !outcomeSaved) message += " The outcome was not saved. Set it on the deal.";
    if (input.consent && input.consentStored === false)
      message += " The recording notice could not be stored on the server. It is in the note.";
    return { ok: true, message, filed };
  } catch {
    return { ok: false, message: SAVE_FAILED, filed: false };
  }
}

/** Puts a call in the pending list the moment it stops, before any question about it: leaving,
 * closing or a crash at the question keeps the notes, and the next open offers them. */
export function keepStopped(
  userId: string,
  sessionId: string,
  call: KeptCall,
  summary: Summary,
  asking: "outcome" | "client" | null,
): Promise<unknown> {
  return putPending(userId, {
    sessionId,
    clientId: call.snapshot.clientId,
    clientName: call.snapshot.clientName,
    body: {
      summary: summary.summary,
      notes: summary.notes,
      facts: summary.facts,
      client_id: call.snapshot.clientId,
      outcome: null,
      started_ms: call.startedAt,
      duration_ms: Math.max(0, call.stoppedAt - call.startedAt),
    },
    createdAt: Date.now(),
    ended: false,
    ctx: { key: call.key, noticeVersion: call.snapshot.noticeVersion, consent: call.snapshot.consent },
    ...(asking ? { asking, call } : {}),
  });
}

/** The stopped call a pending note still waits on a question for, if any. */
export function waitingCall(userId: string, skip: ReadonlySet<string> = new Set()): PendingNote | null {
  return readPending(userId).find((n) => n.asking && n.call && !n.ended && !skip.has(n.sessionId)) ?? null;
}

/** Sends again the notes on this device the server has not filed; each is stored once there.
 * Notes still waiting on a question are left for it unless `withAsking`. */
export function resendPending(api: NotetakerApi, userId: string, withAsking = false): Promise<number> {
  // One pass at a time: two at once would file a device-only note through two fresh sessions.
  const run = resending.then(() => resendOnce(api, userId, withAsking));
  resending = run.catch(() => 0);
  return run;
}

let resending: Promise<unknown> = Promise.resolve();

async function resendOnce(api: NotetakerApi, userId: string, withAsking: boolean): Promise<number> {
  let filed = 0;
  for (const note of readPending(userId)) {
    if (note.ended || (note.asking && !withAsking)) continue;
    const r = await saveNotes({
      api,
      userId,
      sessionId: note.sessionId,
      key: note.ctx.key ?? "",
      local: note.sessionId.startsWith("local-"),
      clientId: note.clientId,
      clientName: note.clientName,
      summary: { summary: note.body.summary, notes: note.body.notes, facts: note.body.facts },
      outcome: note.body.outcome ?? null,
      startedAt: note.body.started_ms,
      stoppedAt: note.body.started_ms !== undefined && note.body.duration_ms !== undefined ? note.body.started_ms + note.body.duration_ms : undefined,
      consent: note.ctx.consent,
      noticeVersion: note.ctx.noticeVersion ?? "v1",
    }).catch(() => null);
    if (r?.ok) filed++;
  }
  return filed;
}

export { summarize };
