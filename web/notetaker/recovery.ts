// Calls cut off when the program closed: every journal entry left behind is acknowledged up to what
// the server holds, the rest sent again, and then either held for resuming (with a cut-off card)
// or filed as notes. Also re-adopts a call still running in the shell after a page reload.
import { macJournal, macStatus, type JournalEntry } from "../bridge";
import { statusOf, type NotetakerApi, type SessionStatus } from "./api";
import type { CoachSource } from "./coach-source";
import { liveCallRunning, startLiveCall, toCarried, type LiveSnapshot, type Segment } from "./live-call";
import { putPending, readPending } from "./pending";
import type { Point } from "./points";
import { summarize } from "./summarize";
import { clockTime } from "./text";
import type { TranscriptLine } from "./types";

export const CUT_OFF_TAG = "Cut off, saved automatically";
export const ADD_FAILED_NOTE = "That did not go through. It is still saved on this PC. Try again.";
const DAY_MS = 24 * 3600 * 1000;

/** Sessions started by this page run: never treated as cut off. */
export const thisRun = new Set<string>();

export interface CutOffCard {
  sessionId: string;
  client: string;
  ahead: number;
  resumeUntil: number;
  at: number;
  note?: string;
}

export function resumeText(resumeUntil: number, now = Date.now()): string {
  const hours = Math.floor((resumeUntil - now) / 3600000);
  if (hours < 1) return "You can resume it for less than an hour.";
  return `You can resume it for ${hours} more ${hours === 1 ? "hour" : "hours"}.`;
}

export function othersText(ahead: number): string | null {
  if (ahead <= 0) return null;
  return `${ahead} more cut-off ${ahead === 1 ? "call is" : "calls are"} in Call notes.`;
}

export function cutOffLine(lines: TranscriptLine[], startedAt: number, stopped: boolean): string {
  const last = lines.reduce((m, l) => Math.max(m, l.atMs), 0);
  return `This call was cut off${stopped ? " while saving" : ""} (the app closed). The notes run to the last line heard (${clockTime(startedAt + last)}).`;
}

/** The time until which the server still takes the call back, or null when it does not. */
export function resumableUntil(st: SessionStatus, now = Date.now()): number | null {
  if (st.state === "active") return now + DAY_MS;
  if ((st.state === "interrupted" || st.state === "recovered") && st.can_resume) {
    const until = st.resume_until
      ? Date.parse(st.resume_until)
      : st.cut_off_at
        ? Date.parse(st.cut_off_at) + DAY_MS
        : NaN;
    if (Number.isFinite(until) && until > now) return until;
  }
  return null;
}

interface Meta {
  clientId?: string | null;
  clientName?: string | null;
  consentLine?: string | null;
  serverCoach?: boolean;
  owner?: string;
  startedAt?: number;
  ctx?: { key?: string; noticeVersion?: string; consent?: unknown };
}

const metaOf = (e: JournalEntry): Meta => (e.meta && typeof e.meta === "object" ? (e.meta as Meta) : {});
const linesOf = (e: JournalEntry): TranscriptLine[] =>
  (e.lines ?? [])
    .filter((l) => l && typeof l.text === "string")
    .map((l) => ({ id: Number(l.id), side: l.side === "you" ? "you" : "them", text: l.text, final: true, atMs: Number(l.atMs) || 0 }));

/** Sends the entry's unacknowledged segments the server lacks; acknowledges each it has. */
async function settleSegments(api: NotetakerApi, e: JournalEntry, key: string, lastSeq: number): Promise<void> {
  const unacked = [...(e.unacked ?? [])].sort((a, b) => a.seq - b.seq);
  for (const seg of unacked) {
    if (seg.seq <= lastSeq) {
      await macJournal.ack(e.sessionId, seg.seq);
      continue;
    }
    try {
      await api.segment(e.sessionId, key, seg.seq, String(seg.text ?? ""), Number(seg.atMs) || 0);
      await macJournal.ack(e.sessionId, seg.seq);
    } catch (err) {
      const s = statusOf(err);
      if (s === 404 || s === 409) return;
      throw err;
    }
  }
}

/** A cut-off call's journal entry read back: its lines, start and summary with the cut-off line. */
function readCutOff(e: JournalEntry) {
  const meta = metaOf(e);
  const lines = linesOf(e);
  const startedAt = Number(meta.startedAt) || Number(e.at) || Date.now();
  const noteLines = [meta.consentLine ?? "", cutOffLine(lines, startedAt, !!e.stopped)];
  const s = lines.length
    ? summarize({ lines, client: meta.clientName, noteLines })
    : { summary: String(e.draft?.summary ?? ""), notes: noteLines.filter(Boolean).join("\n"), facts: [] };
  return { meta, lines, startedAt, s };
}

/** Files a cut-off call from its journal entry: summarised and ended on the server. */
export async function fileFromJournal(api: NotetakerApi, userId: string, e: JournalEntry): Promise<boolean> {
  const { meta, s } = readCutOff(e);
  const key = meta.ctx?.key ?? "";
  try {
    await api.end(e.sessionId, key, {
      summary: s.summary || "This call was cut off before anything was heard.",
      notes: s.notes,
      facts: s.facts,
      client_id: meta.clientId ?? null,
      consent: meta.ctx?.consent,
    });
    await macJournal.done(e.sessionId);
    return true;
  } catch (err) {
    const st = statusOf(err);
    // The server will never take it (gone, or already ended another way): keep it on the device.
    if (st === 404 || st === 409) {
      await putPending(userId, {
        sessionId: e.sessionId,
        clientId: meta.clientId ?? null,
        clientName: meta.clientName ?? null,
        body: { summary: s.summary, notes: s.notes, facts: s.facts, client_id: meta.clientId ?? null },
        createdAt: Date.now(),
        ended: true,
        ctx: meta.ctx ?? {},
        cutOff: true,
      });
      await macJournal.mark(e.sessionId, { ended: true });
      return true;
    }
    return false;
  }
}

/** A call taken with no server (offline, device-only): its session id was never given out. */
export const deviceOnlyEntry = (e: JournalEntry): boolean =>
  e.sessionId.startsWith("local-") || (metaOf(e) as { deviceOnly?: boolean }).deviceOnly === true;

/** Files a cut-off device-only call in this device's unfiled notes; the server never hears of it. */
async function keepOnDevice(userId: string, e: JournalEntry): Promise<void> {
  const { meta, lines, startedAt, s } = readCutOff(e);
  const last = lines.reduce((m, l) => Math.max(m, l.atMs), 0);
  await putPending(userId, {
    sessionId: e.sessionId,
    clientId: meta.clientId ?? null,
    clientName: meta.clientName ?? null,
    body: {
      summary: s.summary || "This call was cut off before anything was heard.",
      notes: s.notes,
      facts: s.facts,
      client_id: meta.clientId ?? null,
      started_ms: startedAt,
      duration_ms: last,
    },
    createdAt: Date.now(),
    ended: true,
    deviceOnly: true,
    ctx: meta.ctx ?? {},
    cutOff: true,
  });
  await macJournal.mark(e.sessionId, { ended: true });
}

export interface RecoveryResult {
  message: string | null;
  card: CutOffCard | null;
  held: { entry: JournalEntry; resumeUntil: number }[];
  filed: string[];
}

let messageShown = false;
let running: Promise<RecoveryResult> | null = null;

/** Examines every journal entry left behind by an earlier run; one pass at a time. */
export function recoverCutOffCalls(api: NotetakerApi, userId: string): Promise<RecoveryResult> {
  if (running) return running;
  running = recover(api, userId).finally(() => {
    running = null;
  });
  return running;
}

async function recover(api: NotetakerApi, userId: string): Promise<RecoveryResult> {
  const result: RecoveryResult = { message: null, card: null, held: [], filed: [] };
  const pending = new Set(readPending(userId).map((n) => n.sessionId));
  const entries = await macJournal.list();
  for (const e of entries) {
    const meta = metaOf(e);
    if (e.ended || e.live || thisRun.has(e.sessionId) || pending.has(e.sessionId)) continue;
    if ((meta.owner ?? "") !== userId) continue;
    if (!(e.lines?.length || e.unacked?.length || e.draft)) {
      await macJournal.done(e.sessionId);
      continue;
    }
    if (deviceOnlyEntry(e)) {
      await keepOnDevice(userId, e);
      result.filed.push(e.sessionId);
      continue;
    }
    const key = meta.ctx?.key ?? "";
    let st: SessionStatus;
    try {
      st = await api.status(e.sessionId, key);
    } catch (err) {
      const s = statusOf(err);
      if (s === 404 || s === 403) {
        if (await fileFromJournal(api, userId, e)) result.filed.push(e.sessionId);
        continue;
      }
      break; // no connection: tried again when the network is back
    }
    try {
      await settleSegments(api, e, key, Number(st.last_seq) || 0);
    } catch {
      break;
    }
    const until = resumableUntil(st);
    if (until !== null) {
      await macJournal.mark(e.sessionId, { cut_off_hold: { at: Date.now(), resumeUntil: until } });
      result.held.push({ entry: e, resumeUntil: until });
    } else if (await fileFromJournal(api, userId, e)) {
      result.filed.push(e.sessionId);
    }
  }
  if (result.held.length) {
    const sorted = [...result.held].sort((a, b) => (Number(metaOf(b.entry).startedAt) || 0) - (Number(metaOf(a.entry).startedAt) || 0));
    const newest = sorted[0];
    result.card = {
      sessionId: newest.entry.sessionId,
      client: metaOf(newest.entry).clientName || "Unfiled call",
      ahead: sorted.length - 1,
      resumeUntil: newest.resumeUntil,
      at: Number(metaOf(newest.entry).startedAt) || Date.now(),
    };
  }
  if ((result.held.length || result.filed.length) && !messageShown) {
    messageShown = true;
    result.message = `Your last call was cut off. It's saved.${result.held.length ? " Resume it in Call notes." : ""}`;
  }
  return result;
}

/** The journal entries held for resuming (shown in Call notes). */
export async function heldCalls(userId: string): Promise<JournalEntry[]> {
  return (await macJournal.list()).filter((e) => !e.ended && !e.live && e.hold && metaOf(e).owner === userId);
}

export interface AdoptOptions {
  api: NotetakerApi;
  userId: string;
  language: string;
  coaching: boolean;
  coach: () => CoachSource;
  points: () => Point[];
  version?: () => string;
}

let adopting: Promise<boolean> | null = null;

/** After a page reload: takes back the call the shell's engine is still recording. One pass at a
 * time; true when a live call runs afterwards. */
export function readoptRunningCall(o: AdoptOptions): Promise<boolean> {
  adopting ??= readopt(o)
    .then(() => liveCallRunning())
    .finally(() => {
      adopting = null;
    });
  return adopting;
}

async function readopt(o: AdoptOptions): Promise<boolean> {
  if (liveCallRunning()) return false;
  const status = await macStatus();
  if (status.running !== true) return false;
  const entry = (await macJournal.list()).find(
    (e) => e.live && !e.stopped && !e.ended && metaOf(e).owner === o.userId && !e.sessionId.startsWith("local-"),
  );
  if (!entry) return false;
  const meta = metaOf(entry);
  const key = meta.ctx?.key ?? "";
  let lastSeq = 0;
  let serverCoach = !!meta.serverCoach;
  try {
    const s = await o.api.start({ key, clientId: meta.clientId ?? null });
    lastSeq = Number(s.last_seq) || 0;
    serverCoach = !!s.coaching?.server;
  } catch {
    // the server is out of reach: the call goes on, sending resumes once it answers
  }
  const unacked = [...(entry.unacked ?? [])].sort((a, b) => a.seq - b.seq);
  for (const u of unacked) if (u.seq <= lastSeq) void macJournal.ack(entry.sessionId, u.seq);
  const queue: Segment[] = unacked
    .filter((u) => u.seq > lastSeq)
    .map((u) => ({ seq: u.seq, text: String(u.text ?? ""), atMs: Number(u.atMs) || 0 }));
  const seq = Math.max(lastSeq, ...unacked.map((u) => u.seq), 0);
  const snapshot: LiveSnapshot = {
    clientId: meta.clientId ?? null,
    clientName: meta.clientName ?? null,
    signalId: null,
    keyFacts: [],
    consentLine: meta.consentLine ?? null,
    noticeVersion: meta.ctx?.noticeVersion ?? "v1",
    consent: (meta.ctx?.consent as LiveSnapshot["consent"]) ?? null,
    mode: "pc",
    fromSignal: false,
    owner: o.userId,
  };
  thisRun.add(entry.sessionId);
  return startLiveCall({
    sessionId: entry.sessionId,
    key,
    api: o.api,
    serverCoach,
    coaching: o.coaching,
    local: false,
    language: o.language,
    points: o.points(),
    done: ["notice"],
    carried: toCarried(linesOf(entry)),
    seq,
    queue,
    startedAt: Number(meta.startedAt) || Date.now(),
    snapshot,
    coach: o.coach(),
    journalOpen: true,
    version: o.version,
  });
}
