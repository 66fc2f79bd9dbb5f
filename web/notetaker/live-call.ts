// The live call: one per page, alive from the notice until stop, surviving navigation between
// screens. It drives the transcriber, merges carried lines, feeds the coach, checks the points,
// sends segments (journal first, then the server, one at a time with back-off), drafts and
// heartbeats, and keeps the small call panel of the shell up to date.
import { macJournal, macPanel, macPanelHide, type Blocked } from "../bridge";
import { statusOf, type NotetakerApi } from "./api";
import type { CoachSource } from "./coach-source";
import type { KeptCall } from "./pending";
import { createLogger, type Logger } from "./diagnostics";
import { coveredPoints, type Point } from "./points";
import { summarize } from "./summarize";
import { createTranscriber, type ModelProgress, type Transcriber } from "./transcriber";
import { lineKey, type KeyFact, type TranscriptLine } from "./types";

export const HEARTBEAT_MIN_MS = 15000;
export const HEARTBEAT_MAX_AGE_MS = 4 * 3600 * 1000;
export const DRAFT_EVERY_MS = 5000;
export const RETRY_FIRST_MS = 1000;
export const RETRY_MAX_MS = 30000;
export const HEARD_DB = -50;

/** What a screen opened later needs to attach to the running call. */
export interface LiveSnapshot {
  clientId: string | null;
  clientName: string | null;
  signalId: string | null;
  keyFacts: KeyFact[];
  consentLine: string | null;
  noticeVersion: string;
  consent: { at: number; state: string | null; spoken: boolean } | null;
  mode: "pc" | "phone";
  fromSignal: boolean;
  owner: string;
}

export interface Segment {
  seq: number;
  text: string;
  atMs: number;
}

export interface LiveCall {
  sessionId: string;
  key: string;
  serverCoach: boolean;
  coaching: boolean;
  local: boolean;
  prompt: string | null;
  points: Point[];
  done: string[];
  startedAt: number;
  pausedAt: number | null;
  pausedTotal: number;
  state: string;
  levels: { them: number; you: number };
  heard: boolean;
  error: string | null;
  blocked: { kind: Blocked; code: string; message: string } | null;
  warning: string | null;
  model: ModelProgress | null;
  lines: TranscriptLine[];
  carried: TranscriptLine[];
  seq: number;
  sent: string[];
  segments: number[];
  queue: Segment[];
  sending: boolean;
  serverGone: boolean;
  floating: boolean;
  stopAsked: boolean;
  snapshot: LiveSnapshot;
}

export interface StartLiveCallOptions {
  sessionId: string;
  key: string;
  api: NotetakerApi | null;
  serverCoach: boolean;
  coaching: boolean;
  local: boolean;
  sample?: boolean;
  language: string;
  points: Point[];
  done?: string[];
  carried?: TranscriptLine[];
  seq?: number;
  startedAt?: number;
  heartbeatMs?: number;
  draftMs?: number;
  prompt?: string | null;
  snapshot: LiveSnapshot;
  coach: CoachSource;
  /** A consent the server has not stored yet: tried again before each segment, draft and end. */
  consentToSend?: { version: string; spoken: boolean } | null;
  /** Segments of an earlier part still to send (a re-adopted call). */
  queue?: Segment[];
  /** Whether the journal entry exists already (a re-adopted call). */
  journalOpen?: boolean;
  version?: () => string;
  surface?: string;
  onLog?: (event: string, fields?: Record<string, unknown>) => void;
}

interface Runtime {
  opts: StartLiveCallOptions;
  transcriber: Transcriber;
  logger: Logger | null;
  timers: ReturnType<typeof setInterval>[];
  retryTimer: ReturnType<typeof setTimeout> | null;
  retryAt: number;
  retryDelay: number;
  lastBeat: number;
  beatsOff: boolean;
  lastDraftCheck: number;
  lastDraft: { summary: string; at: number } | null;
  lastResume: number;
  /** The transcriber's last lines, fed again once a coach that was still loading is there. */
  lastLive: TranscriptLine[] | null;
  consentToSend: { version: string; spoken: boolean } | null;
  panelKey: string;
  pointsRead: WeakSet<TranscriptLine>;
}

let call: LiveCall | null = null;
let rt: Runtime | null = null;
let attached: symbol | null = null;
const listeners = new Set<(c: LiveCall | null) => void>();

export const getLiveCall = () => call;
export const liveCallRunning = () => call !== null;
export const liveScreenAttached = () => attached !== null;

export function subscribeLiveCall(fn: (c: LiveCall | null) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function notify() {
  for (const fn of [...listeners]) {
    try {
      fn(call);
    } catch (err) {
      console.warn("kiv-notetaker: a live call listener failed", err);
    }
  }
}

export function setLiveCall(patch: Partial<LiveCall>): void {
  if (!call) return;
  call = { ...call, ...patch };
  syncPanel();
  notify();
}

/** A screen claims the live call; the returned function lets it go. */
export function attachLiveScreen(): () => void {
  const token = Symbol("screen");
  attached = token;
  return () => {
    if (attached === token) attached = null;
  };
}

/** Lines of an earlier part of the call, carried into this one with negative ids. */
export function toCarried(lines: TranscriptLine[]): TranscriptLine[] {
  return lines
    .filter((l) => l.text.trim())
    .sort((a, b) => a.atMs - b.atMs || a.id - b.id)
    .map((l, i) => ({ id: -(i + 1), side: l.side, text: l.text, final: true, atMs: l.atMs, from: lineKey(l) }));
}

function merged(c: LiveCall, live: TranscriptLine[]): { lines: TranscriptLine[]; carried: TranscriptLine[] } {
  const liveKeys = new Set(live.map(lineKey));
  const carried = c.carried.filter((l) => !l.from || !liveKeys.has(l.from));
  return { carried, lines: [...carried, ...live] };
}

function log(event: string, fields?: Record<string, unknown>) {
  rt?.logger?.log(event, fields);
  rt?.opts.onLog?.(event, fields);
}

function statusText(c: LiveCall): string {
  if (c.pausedAt !== null || c.state === "paused") return "Paused";
  if (c.state === "listening") return "Rec";
  return "Starting";
}

function syncPanel() {
  if (!call || !rt) return;
  const c = call;
  const fields = {
    client: c.snapshot.clientName ?? "Unfiled call",
    meta: c.snapshot.mode === "phone" ? "Phone call" : "Call on this PC",
    say: c.prompt ?? "",
    label: c.coaching ? "Say next" : "From the Signal",
    status: statusText(c),
    startedAt: c.startedAt,
    pausedMs: c.pausedTotal,
    paused: c.pausedAt !== null,
    warning: c.warning ?? "",
  };
  const key = JSON.stringify(fields);
  if (key === rt.panelKey) return;
  rt.panelKey = key;
  void macPanel(fields);
}

/** Notes something about the running call in its diagnostics (page changes, a blocked close). */
export function logLiveEvent(event: string, fields?: Record<string, unknown>): void {
  if (call) log(event, fields);
}

export function setLivePanelSay(say: string): void {
  if (call) setLiveCall({ prompt: say });
}

/** Starts the page's live call; false when one is already running. */
export function startLiveCall(opts: StartLiveCallOptions): boolean {
  if (call) {
    opts.onLog?.("second_start_blocked");
    rt?.logger?.log("second_start_blocked");
    return false;
  }
  const carried = opts.carried ?? [];
  call = {
    sessionId: opts.sessionId,
    key: opts.key,
    serverCoach: opts.serverCoach && !opts.local,
    coaching: opts.coaching,
    local: opts.local,
    prompt: opts.prompt ?? null,
    points: opts.points,
    done: opts.done ?? [],
    startedAt: opts.startedAt ?? Date.now(),
    pausedAt: null,
    pausedTotal: 0,
    state: "starting",
    levels: { them: -120, you: -120 },
    heard: false,
    error: null,
    blocked: null,
    warning: null,
    model: null,
    lines: carried,
    carried,
    seq: opts.seq ?? 0,
    sent: carried.map(lineKey),
    segments: [],
    queue: opts.queue ?? [],
    sending: false,
    serverGone: false,
    floating: true,
    stopAsked: false,
    snapshot: opts.snapshot,
  };
  const transcriber = createTranscriber(
    {
      onState: (state) => {
        if (!call) return;
        setLiveCall({ state, model: state === "listening" ? null : call.model });
      },
      onLines: (lines) => onLines(lines),
      onLevels: (lv) => onLevels(lv),
      onWarning: (message, code) => {
        log("warning", { code });
        setLiveCall({ warning: message });
      },
      onBlocked: (kind, code, message) => {
        log("error", { code });
        setLiveCall({ blocked: { kind, code, message }, state: "stopped" });
      },
      onError: (message, code) => {
        log("error", { code });
        setLiveCall({ error: message });
      },
      onModel: (progress) => setLiveCall({ model: progress }),
    },
    { sample: opts.sample },
  );
  const api = opts.api;
  rt = {
    opts,
    transcriber,
    logger:
      api && !opts.local
        ? createLogger({
            sessionId: opts.sessionId,
            surface: opts.surface ?? "mac",
            version: opts.version ?? (() => "0"),
            post: (events) => api.events(events),
          })
        : null,
    timers: [],
    retryTimer: null,
    retryAt: 0,
    retryDelay: RETRY_FIRST_MS,
    lastBeat: Date.now(),
    beatsOff: !api || opts.local,
    lastDraftCheck: 0,
    lastDraft: null,
    lastResume: 0,
    lastLive: null,
    consentToSend: opts.consentToSend ?? null,
    panelKey: "",
    pointsRead: new WeakSet(),
  };
  log("start", { local: opts.local, serverCoach: opts.serverCoach });
  // Every call but the sample is journaled, a device-only one too: a crash loses nothing.
  if (!opts.sample && !opts.journalOpen) {
    void macJournal.open(opts.sessionId, {
      deviceOnly: opts.local,
      clientId: opts.snapshot.clientId,
      clientName: opts.snapshot.clientName,
      consentLine: opts.snapshot.consentLine,
      serverCoach: call.serverCoach,
      ctx: { key: opts.key, noticeVersion: opts.snapshot.noticeVersion, consent: opts.snapshot.consent },
      startedAt: call.startedAt,
      owner: opts.snapshot.owner,
    });
  }
  const hb = Math.max(HEARTBEAT_MIN_MS, opts.heartbeatMs ?? 60000);
  rt.timers.push(setInterval(() => heartbeat(hb), hb));
  syncPanel();
  notify();
  const started = rt;
  void opts.coach.ready?.then(() => {
    if (rt === started && started.lastLive) onLines(started.lastLive);
  });
  void transcriber.start(opts.language);
  if (call.queue.length) void pump();
  return true;
}

function onLines(live: TranscriptLine[]) {
  if (!call || !rt) return;
  rt.lastLive = live;
  const c = call;
  const { lines, carried } = merged(c, live);
  const patch: Partial<LiveCall> = { lines, carried };
  if (c.coaching && !c.serverCoach) {
    let line: string | null = null;
    try {
      line = rt.opts.coach.onLines(lines);
    } catch (err) {
      log("coach_failed", { message: String(err) });
    }
    if (line && line !== c.prompt) patch.prompt = line;
  }
  const done = coveredPoints(c.points, c.done, lines, rt.pointsRead);
  if (done.length !== c.done.length) patch.done = done;
  if (c.serverCoach) {
    const queued = queueFinalLines(lines, patch);
    if (queued) return;
  }
  setLiveCall(patch);
}

/** Final lines not sent yet become the next segment: journaled first, then queued for the server.
 * Applies `patch` with it; null when there was nothing new (the caller applies the patch). */
function queueFinalLines(lines: TranscriptLine[], patch: Partial<LiveCall>): Promise<void> | null {
  const c = call;
  if (!c) return null;
  const sentKeys = new Set(c.sent);
  const fresh = lines.filter((l) => l.final && l.id >= 0 && l.text.trim() && !sentKeys.has(lineKey(l)));
  if (!fresh.length) return null;
  const seg: Segment = {
    seq: c.seq + 1,
    text: fresh.map((l) => l.text.trim()).join(" "),
    atMs: fresh[fresh.length - 1].atMs,
  };
  patch.seq = seg.seq;
  patch.sent = [...c.sent, ...fresh.map(lineKey)];
  const sessionId = c.sessionId;
  setLiveCall(patch);
  // The journal holds the segment before the server is asked: a crash now loses nothing.
  return macJournal.segment(sessionId, seg.seq, seg.text, seg.atMs).then(() => {
    // After a 404 or 409 the server takes no more: the journal keeps the segment for the record.
    if (!call || call.sessionId !== sessionId || call.serverGone) return;
    setLiveCall({ queue: [...call.queue, seg] });
    void pump();
  });
}

async function sendConsentIfOwed(): Promise<void> {
  const r = rt;
  const c = call;
  if (!r || !c || !r.consentToSend || !r.opts.api) return;
  try {
    await r.opts.api.consent(c.sessionId, c.key, r.consentToSend.version, r.consentToSend.spoken);
    r.consentToSend = null;
    log("consent", { stored: true });
  } catch {
    // tried again before the next segment, draft or end
  }
}

async function pump(): Promise<void> {
  const c = call;
  const r = rt;
  if (!c || !r || !r.opts.api || c.sending || c.serverGone || !c.queue.length) return;
  if (Date.now() < r.retryAt) return;
  const sessionId = c.sessionId;
  setLiveCall({ sending: true });
  await sendConsentIfOwed();
  const seg = c.queue[0];
  try {
    const reply = await r.opts.api.segment(c.sessionId, c.key, seg.seq, seg.text, seg.atMs);
    if (!call || call.sessionId !== sessionId) return;
    void macJournal.ack(sessionId, seg.seq);
    r.retryDelay = RETRY_FIRST_MS;
    r.retryAt = 0;
    log("segment_sent", { seq: seg.seq });
    const prompt = typeof reply?.prompt === "string" && reply.prompt.trim() ? reply.prompt : null;
    setLiveCall({
      sending: false,
      queue: call.queue.slice(1),
      segments: [...call.segments, seg.seq],
      ...(prompt ? { prompt } : {}),
    });
    void pump();
  } catch (err) {
    if (!call || call.sessionId !== sessionId) return;
    const status = statusOf(err);
    if (status === 404 || status === 409) {
      // The server will not take more for this call; the journal keeps what is left.
      log("segment_failed", { seq: seg.seq, status, final: true });
      setLiveCall({ sending: false, serverGone: true });
      return;
    }
    log("segment_retried", { seq: seg.seq, status, inMs: r.retryDelay });
    r.retryAt = Date.now() + r.retryDelay;
    const wait = r.retryDelay;
    r.retryDelay = Math.min(r.retryDelay * 2, RETRY_MAX_MS);
    if (r.retryTimer) clearTimeout(r.retryTimer);
    r.retryTimer = setTimeout(() => void pump(), wait);
    setLiveCall({ sending: false });
  }
}

function heartbeat(period: number) {
  const c = call;
  const r = rt;
  if (!c || !r || r.beatsOff || !r.opts.api) return;
  const now = Date.now();
  if (now - c.startedAt > HEARTBEAT_MAX_AGE_MS) {
    r.beatsOff = true;
    return;
  }
  if (now - r.lastBeat < period) return;
  r.lastBeat = now;
  r.opts.api.heartbeat(c.sessionId, c.key).catch((err) => {
    const s = statusOf(err);
    if (s === 404 || s === 409) r.beatsOff = true;
  });
}

function onLevels(lv: { them: number; you: number; paused: boolean }) {
  const c = call;
  const r = rt;
  if (!c || !r) return;
  const heard = c.heard || lv.them > HEARD_DB || lv.you > HEARD_DB;
  r.logger?.levels(lv.them, lv.you);
  setLiveCall({ levels: { them: lv.them, you: lv.you }, heard });
  heartbeat(Math.max(HEARTBEAT_MIN_MS, r.opts.heartbeatMs ?? 60000));
  if (c.queue.length && !c.sending && Date.now() >= r.retryAt) void pump();
  considerDraft();
}

function considerDraft() {
  const c = call;
  const r = rt;
  if (!c || !r || r.opts.sample) return;
  const now = Date.now();
  if (now - r.lastDraftCheck < DRAFT_EVERY_MS) return;
  r.lastDraftCheck = now;
  const finals = c.lines.filter((l) => l.final);
  if (!finals.length) return;
  const s = summarize({ lines: finals, client: c.snapshot.clientName, noteLines: c.snapshot.consentLine ? [c.snapshot.consentLine] : [] });
  const draftMs = r.opts.draftMs ?? 30000;
  if (r.lastDraft && r.lastDraft.summary === s.summary && now - r.lastDraft.at < draftMs) return;
  r.lastDraft = { summary: s.summary, at: now };
  void macJournal.mark(c.sessionId, { last_draft: { summary: s.summary, notes: s.notes, facts: s.facts }, draft_at: now });
  const api = r.opts.api;
  if (!api || c.local) return;
  const sessionId = c.sessionId;
  void sendConsentIfOwed()
    .then(() => api.draft(sessionId, c.key, s))
    .catch(() => tryResume());
}

/** The server lost or cut off the call: ask it to take the call back, at most once a minute. */
function tryResume() {
  const c = call;
  const r = rt;
  if (!c || !r || !r.opts.api || c.local) return;
  const now = Date.now();
  if (now - r.lastResume < 60000) return;
  r.lastResume = now;
  r.opts.api
    .status(c.sessionId, c.key)
    .then((st) => {
      if (st.state === "active") return;
      if (!st.can_resume) return;
      return r.opts.api!.start({ key: c.key, clientId: c.snapshot.clientId, signalId: c.snapshot.signalId }).then(() => {
        log("resumed");
      });
    })
    .catch(() => {});
}

export function toggleLivePause(): void {
  const c = call;
  if (!c || !rt) return;
  if (c.pausedAt === null) {
    rt.transcriber.pause();
    log("pause");
    setLiveCall({ pausedAt: Date.now() });
  } else {
    rt.transcriber.resume();
    log("resume");
    setLiveCall({ pausedAt: null, pausedTotal: c.pausedTotal + (Date.now() - c.pausedAt) });
  }
}

/** A stopped call: what the pending list keeps of it, with its session and the consent still owed. */
export interface StoppedCall extends KeptCall {
  sessionId: string;
  /** Sends a consent still owed; call before the end request. */
  settleConsent: () => Promise<void>;
}

/** How long "Stop and save" waits for the engine's last lines. */
export const STOP_WAIT_MS = 10000;

/** Stops the call: the engine is told to stop and its reply (the last lines) awaited, at most
 * `waitMs`; then the journal entry is marked stopped. */
export async function stopLiveCall(cause = "stop", waitMs = STOP_WAIT_MS): Promise<StoppedCall | null> {
  const c0 = call;
  const r = rt;
  if (!c0 || !r || c0.stopAsked) return null;
  setLiveCall({ stopAsked: true });
  const stoppedAt = Date.now();
  const { lines: live, answered } = await r.transcriber.stopAndWait(waitMs);
  if (!answered) log("stop_unanswered", { waitMs });
  const c = call ?? c0;
  const { lines } = merged(c, live);
  // The last lines go to the server like every other: a coached call's record ends where the call did.
  if (call && c.serverCoach && !c.serverGone) await queueFinalLines(lines, { lines });
  if (!r.opts.sample) void macJournal.stop(c.sessionId);
  void macPanelHide();
  const done = coveredPoints(c.points, c.done, lines);
  // Segments still waiting get a short last chance, so the server's copy is as full as it can be.
  const until = Date.now() + 5000;
  while (call && call.queue.length && !call.serverGone && Date.now() < until) {
    if (!call.sending) {
      r.retryAt = 0;
      await pump();
    }
    await new Promise((res) => setTimeout(res, 100));
  }
  const consent = r.consentToSend;
  const api = r.opts.api;
  const result: StoppedCall = {
    sessionId: c.sessionId,
    key: c.key,
    local: c.local,
    lines,
    lastWordsKept: answered,
    points: c.points,
    done,
    heard: c.heard,
    startedAt: c.startedAt,
    stoppedAt,
    snapshot: c.snapshot,
    settleConsent: async () => {
      if (!consent || !api) return;
      try {
        await api.consent(c.sessionId, c.key, consent.version, consent.spoken);
      } catch {
        // the note carries the consent line
      }
    },
  };
  clearRuntime(cause);
  return result;
}

function clearRuntime(cause: string) {
  if (rt) {
    rt.timers.forEach(clearInterval);
    if (rt.retryTimer) clearTimeout(rt.retryTimer);
    void rt.logger?.close(cause);
  }
  rt = null;
  call = null;
  notify();
}

/** Drops the live call without saving (the screen has filed it another way). */
export function clearLiveCall(): void {
  if (rt) rt.transcriber.stop();
  void macPanelHide();
  clearRuntime("cleared");
}
