// The note-taker screen: start, the recording notice, the live call, stop and save.
import { useNavigate } from "@tanstack/react-router";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  desktopOs,
  IN_SHELL,
  loadAppVersion,
  macBlockedNow,
  macJournal,
  macOpenSettings,
  MAC_LISTENS,
  withApp,
  type Blocked,
  type JournalEntry,
} from "../bridge";
import { statusOf, type ServerSession } from "./api";
import { createCoachSource } from "./coach-source";
import { useNotetakerEnv } from "./env";
import {
  attachLiveScreen,
  clearLiveCall,
  getLiveCall,
  startLiveCall,
  stopLiveCall,
  toCarried,
  type StoppedCall,
} from "./live-call";
import { LiveView, useLiveCall } from "./live-view";
import { consentLine, NOTICE_TEXT, noticeRule } from "./notice";
import type { NotetakerParams } from "./open";
import { publishListening } from "./open";
import { rememberConsent } from "./pending";
import { defaultPoints, NOTICE_POINT } from "./points";
import { fileFromJournal, readoptRunningCall, recoverCutOffCalls, thisRun, type CutOffCard } from "./recovery";
import { OUTCOMES, recap, resendPending, saveNotes } from "./save";
import { summarize } from "./summarize";
import { firstName, newCallKey } from "./text";
import { NO_LISTENING_HERE } from "./transcriber";
import { CutOffCardView } from "./cut-off-card";
import { showCutOffCard } from "./panel-actions";
import { ClientPicker } from "./client-picker";
import type { ClientRow } from "../crm/types";
import { sampleModeOn } from "../crm/sample-mode";
import { SAMPLE_OFF, sampleSource } from "../crm/source";
import "./notetaker.css";

export type Phase =
  | "who" | "starting" | "cant" | "start-error" | "follower" | "joined" | "notice" | "live"
  | "client" | "outcome" | "saving" | "saved" | "save-error" | "resuming";

interface Started {
  sessionId: string;
  key: string;
  local: boolean;
  /** A call on the sample book: it runs on this PC only and nothing of it goes to the server. */
  sample?: boolean;
  /** The sample client's name (the server names real clients). */
  name?: string | null;
  server: ServerSession | null;
  resumed?: { carried: ReturnType<typeof toCarried>; seq: number; consentLine: string | null; consent: unknown };
}

export const MODEL_HOST_DOWN =
  "Kiv could not download its speech model: the download site cannot be reached from this PC. Check the internet connection and press Start listening again. If you already have the model file, see the README on putting it in place.";

function cantText(kind: Blocked | "model", detail: string): { title: string; body: string; pane?: "microphone" | "system-audio" } {
  const windows = desktopOs() === "windows";
  switch (kind) {
    case "mic":
      return {
        title: "Turn on the microphone",
        body: windows
          ? withApp("{app} hears your side of the call through the microphone. In Windows Settings, Privacy & security, Microphone, turn on Let desktop apps access your microphone. Then press Start listening again.")
          : withApp("{app} hears your side of the call through the microphone. Check that a microphone is plugged in, turned on and not muted in the sound settings. Then press Start listening again."),
        pane: "microphone",
      };
    case "audio":
      return {
        title: "Let Kiv hear this PC's sound",
        body: withApp("{app} hears the client through the sound this PC plays. Check the sound settings that an output device is on, then press Start listening again."),
        pane: "system-audio",
      };
    case "speech":
      return {
        title: "Turn on speech recognition",
        body: withApp("{app} turns the call into text on this PC. Speech recognition is off, so it cannot take notes. Turn it on, then press Start listening again."),
        pane: "microphone",
      };
    case "model":
      return { title: "Kiv could not get its speech model", body: detail || MODEL_HOST_DOWN };
    default:
      return {
        title: "Kiv can't listen here",
        body: IN_SHELL ? withApp(detail || "{app} could not start listening on this PC. Close it, open it again and press Start listening.") : NO_LISTENING_HERE,
      };
  }
}

/** "download failed", "can't reach", name resolution: the model host is out of reach. */
export function modelFailureText(message: string): string {
  if (/download (failed|cut off)|resolve|connect|timed out|network|unreachable|ssl|tls/i.test(message)) return MODEL_HOST_DOWN;
  return `${message} Press Start listening to try again.`;
}

export function NotetakerScreen({ params: given }: { params: NotetakerParams }) {
  // A client picked in "who" starts the call exactly as if the screen had been opened on them.
  const [chosen, setChosen] = useState<ClientRow | null>(null);
  const params = useMemo<NotetakerParams>(
    () => (chosen ? { ...given, clientId: chosen.id, name: chosen.name, ask: undefined } : given),
    [given, chosen],
  );
  const env = useNotetakerEnv();
  const navigate = useNavigate();
  const live = useLiveCall();
  const [phase, setPhase] = useState<Phase>(() => (getLiveCall() ? "live" : params.ask === "1" ? "who" : "starting"));
  const [message, setMessage] = useState<string | null>(null);
  const [blocked, setBlocked] = useState<{ kind: Blocked | "model"; detail: string } | null>(null);
  const [started, setStarted] = useState<Started | null>(null);
  const [stopped, setStopped] = useState<StoppedCall | null>(null);
  const [notesPreview, setNotesPreview] = useState<{ summary: string; notes: string } | null>(null);
  const [card, setCard] = useState<CutOffCard | null>(null);
  const [stopping, setStopping] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  const startedRef = useRef(started);
  startedRef.current = started;

  // One screen at a time claims the live call.
  useEffect(() => attachLiveScreen(), []);

  useEffect(() => {
    publishListening("screen", {
      phase: phase === "live" ? "live" : phase === "starting" || phase === "notice" || phase === "who" ? "opening" : "idle",
      startedAt: live?.startedAt ?? null,
      paused: live ? live.pausedAt !== null : false,
      starting: phase === "starting",
    });
  }, [phase, live]);

  // A call blocked by the system (permissions, the speech model) ends here.
  useEffect(() => {
    if (!live?.blocked || phaseRef.current !== "live") return;
    const b = live.blocked;
    const model = b.code === "model-failed";
    setBlocked({ kind: model ? "model" : b.kind, detail: model ? modelFailureText(b.message) : b.message });
    const heard = live.lines.some((l) => l.final);
    const s = startedRef.current;
    clearLiveCall();
    if (s && !s.local && !heard) void env.api.end(s.sessionId, s.key, { summary: "", discard: true }).catch(() => {});
    setPhase("cant");
  }, [live?.blocked, live?.lines, env.api]);

  const clientName = started?.server?.client?.name ?? started?.name ?? params.name ?? null;
  const keyFacts = started?.server?.client?.key_facts ?? [];

  const begin = useCallback(async () => {
    setMessage(null);
    setPhase("starting");
    // The sample book's calls stay on this PC: no session, no recovery or resending, no journal.
    if (sampleModeOn()) {
      const key = newCallKey();
      let name: string | null = null;
      if (params.clientId) name = await sampleSource().profile(params.clientId).then((p) => p.client.name, () => null);
      setStarted({ sessionId: `sample-${key}`, key, local: true, sample: true, name, server: null });
      setPhase("notice");
      return;
    }
    // 1. Nothing blocked?
    if (!IN_SHELL) {
      setBlocked({ kind: "window", detail: NO_LISTENING_HERE });
      setPhase("cant");
      return;
    }
    // A call the shell still records (the page was reloaded) is taken back, not started again.
    if (
      await readoptRunningCall({
        api: env.api,
        userId: env.userId,
        language: env.language,
        coaching: env.coaching,
        coach: () => createCoachSource({ role: env.role, view: env.view, callLanguage: env.language }),
        points: () => defaultPoints(null),
      }).catch(() => false)
    ) {
      setPhase("live");
      return;
    }
    const b = await macBlockedNow();
    if (b) {
      setBlocked({ kind: b, detail: "" });
      setPhase("cant");
      return;
    }
    // 2. Earlier calls first: notes the server still lacks, calls cut off.
    void resendPending(env.api, env.userId);
    try {
      const r = await recoverCutOffCalls(env.api, env.userId);
      // Inside the shell the card is the call panel's.
      if (r.card) showCutOffCard(r.card);
      if (r.message) setMessage(r.message);
    } catch {
      // recovery runs again later
    }
    // 3. Resuming a cut-off call.
    if (params.resume) {
      const entry = (await macJournal.list()).find((e) => e.sessionId === params.resume && !e.live && !e.ended);
      if (!entry) {
        setMessage("That call is no longer on this PC.");
        setPhase("start-error");
        return;
      }
      const meta = (entry.meta ?? {}) as { ctx?: { key?: string; consent?: unknown }; consentLine?: string; clientId?: string };
      const key = meta.ctx?.key ?? "";
      try {
        await env.api.status(entry.sessionId, key);
        const s = await env.api.start({ key, clientId: meta.clientId ?? null });
        const seq = Math.max(Number(s.last_seq) || 0, ...(entry.unacked ?? []).map((u) => u.seq), 0);
        setStarted({
          sessionId: entry.sessionId,
          key,
          local: false,
          server: s,
          resumed: { carried: toCarried(linesOfEntry(entry)), seq, consentLine: meta.consentLine ?? null, consent: meta.ctx?.consent ?? null },
        });
        await macJournal.mark(entry.sessionId, { cut_off_hold: null });
        setPhase("resuming");
      } catch (err) {
        const body = (err as { body?: { kind?: string } }).body;
        if (body?.kind === "add-rest") {
          await fileFromJournal(env.api, env.userId, entry);
          setMessage("This call can't be reopened. Its notes are saved instead.");
        } else {
          setMessage("Could not reopen the call. Check the connection and try again.");
        }
        setPhase("start-error");
      }
      return;
    }
    // 4. A new session; device-only when the server is missing.
    let key = newCallKey();
    const ask = { clientId: params.clientId ?? null, signalId: params.signalId ?? null, meetingRef: params.meetingRef ?? null };
    let session: ServerSession | null = null;
    for (let round = 0; round < 2 && !session; round++) {
      try {
        session = await env.api.start({ key, ...ask });
      } catch (err) {
        const st = statusOf(err);
        if (st === 404 || st === 0 || st >= 500) break;
        if (st === 409 && round === 0) {
          key = newCallKey();
          continue;
        }
        setMessage(err instanceof Error && err.message ? err.message : "Could not start the notetaker.");
        setPhase("start-error");
        return;
      }
    }
    if (!session) {
      setStarted({ sessionId: `local-${key}`, key, local: true, server: null });
      setPhase("notice");
      return;
    }
    if (ask.clientId && session.client?.id && session.client.id !== ask.clientId) {
      // The server put the call on someone else: drop it and start again on the right client.
      const wrong = session;
      session = null;
      try {
        await env.api.end(wrong.session_id, key, { summary: "", discard: true });
        key = newCallKey();
        session = await env.api.start({ key, ...ask });
      } catch {
        session = null;
      }
      if (!session || (session.client?.id && session.client.id !== ask.clientId)) {
        setStarted({ sessionId: `local-${key}`, key, local: true, server: null });
        setPhase("notice");
        return;
      }
    }
    if (ask.clientId && !session.client?.id) {
      try {
        session = await env.api.attach(session.session_id, key, ask.clientId);
      } catch {
        // the note names the client when it is saved
      }
    }
    setStarted({ sessionId: session.session_id, key, local: false, server: session });
    if (session.follower === true || session.controller === false && session.follower !== undefined) {
      setPhase("follower");
      return;
    }
    setPhase("notice");
  }, [env, params]);

  useEffect(() => {
    if (getLiveCall()) {
      setPhase("live");
      return;
    }
    if (phaseRef.current === "starting") void begin();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);

  const rule = noticeRule(keyFacts, started?.server?.consent?.spoken_required === true);

  const goLive = useCallback(
    (s: Started, line: string | null, consent: { at: number; state: string | null; spoken: boolean } | null, owed: { version: string; spoken: boolean } | null) => {
      const serverCoach = !s.local && s.server?.coaching?.server === true;
      const signal = !!params.signalId;
      thisRun.add(s.sessionId);
      const ok = startLiveCall({
        sessionId: s.sessionId,
        key: s.key,
        api: s.sample ? null : env.api,
        serverCoach,
        coaching: env.coaching,
        local: s.local,
        sample: s.sample,
        language: env.language,
        points: defaultPoints(null),
        done: [NOTICE_POINT],
        carried: s.resumed?.carried,
        seq: s.resumed?.seq,
        heartbeatMs: s.server?.heartbeat_ms,
        draftMs: s.server?.draft_ms,
        prompt: s.server?.first_prompt ?? params.prompt ?? null,
        snapshot: {
          clientId: s.server?.client?.id ?? params.clientId ?? null,
          clientName: s.server?.client?.name ?? s.name ?? params.name ?? null,
          signalId: params.signalId ?? null,
          keyFacts: s.server?.client?.key_facts ?? [],
          consentLine: line,
          noticeVersion: s.server?.notice_version ?? "v1",
          consent,
          mode: params.mode === "call" ? "phone" : "pc",
          fromSignal: signal,
          owner: env.userId,
        },
        coach: createCoachSource({ role: env.role, view: env.view, callLanguage: env.language }),
        consentToSend: owed,
        surface: MAC_LISTENS ? "mac" : "web",
        version: () => appVersion,
      });
      setPhase(ok ? "live" : "joined");
    },
    [env, params],
  );

  // A resumed call keeps its consent line and key and goes straight on.
  useEffect(() => {
    if (phase !== "resuming" || !started?.resumed) return;
    goLive(started, started.resumed.consentLine, (started.resumed.consent as never) ?? null, null);
  }, [phase, started, goLive]);

  const confirmNotice = async () => {
    if (!started) return;
    const at = Date.now();
    const version = started.server?.notice_version ?? "v1";
    const consent = { at, state: rule.state, spoken: rule.spoken };
    let owed: { version: string; spoken: boolean } | null = null;
    if (started.sample) {
      goLive(started, consentLine(at, rule.state, rule.spoken), consent, null);
      return;
    }
    if (!started.local) {
      try {
        await env.api.consent(started.sessionId, started.key, version, rule.spoken);
      } catch (err) {
        const st = statusOf(err);
        if (st >= 400 && st < 500 && st !== 404) {
          setMessage(err instanceof Error && err.message && err.message !== "That did not work just now."
            ? err.message
            : "The notice could not be recorded, so recording did not start.");
          return;
        }
        owed = { version, spoken: rule.spoken };
      }
    }
    rememberConsent(env.userId, started.sessionId, consent);
    goLive(started, consentLine(at, rule.state, rule.spoken), consent, owed);
  };

  const stop = async () => {
    setStopping(true);
    const result = await stopLiveCall("stop");
    setStopping(false);
    if (!result) return;
    setStopped(result);
    const name = result.snapshot.clientName;
    const lines = recap({ points: result.points, done: result.done, lines: result.lines, clientName: name });
    const s = summarize({ lines: result.lines, client: name, noteLines: [result.snapshot.consentLine ?? "", ...lines] });
    setNotesPreview(s);
    if (!result.snapshot.clientId) {
      setPhase("client");
      return;
    }
    if (env.advisorCall) {
      setPhase("outcome");
      return;
    }
    await save(result, null);
  };

  const save = async (result: StoppedCall, outcome: string | null, withoutClient = false) => {
    if (startedRef.current?.sample) {
      setMessage(SAMPLE_OFF);
      setPhase("save-error");
      return;
    }
    setPhase("saving");
    await result.settleConsent();
    const name = result.snapshot.clientName;
    const lines = recap({ points: result.points, done: result.done, lines: result.lines, clientName: name, outcome });
    const s = summarize({ lines: result.lines, client: name, noteLines: [result.snapshot.consentLine ?? "", ...lines] });
    const r = await saveNotes({
      api: env.api,
      userId: env.userId,
      sessionId: result.sessionId,
      key: result.key,
      local: result.local,
      clientId: withoutClient ? null : result.snapshot.clientId,
      clientName: name,
      summary: s,
      outcome,
      consent: result.snapshot.consent,
      noticeVersion: result.snapshot.noticeVersion,
    });
    setMessage(r.message);
    setPhase(r.ok ? "saved" : "save-error");
  };

  // A call stopped without a client is saved on the client picked afterwards.
  const fileOn = async (result: StoppedCall, c: ClientRow) => {
    const next: StoppedCall = { ...result, snapshot: { ...result.snapshot, clientId: c.id, clientName: c.name } };
    setStopped(next);
    const lines = recap({ points: next.points, done: next.done, lines: next.lines, clientName: c.name });
    setNotesPreview(summarize({ lines: next.lines, client: c.name, noteLines: [next.snapshot.consentLine ?? "", ...lines] }));
    if (env.advisorCall) {
      setPhase("outcome");
      return;
    }
    await save(next, null);
  };

  // Leaving before anything was recorded drops the server's session.
  useEffect(
    () => () => {
      const s = startedRef.current;
      if (s && !s.local && (phaseRef.current === "notice" || phaseRef.current === "follower") && !getLiveCall()) {
        void env.api.end(s.sessionId, s.key, { summary: "", discard: true }).catch(() => {});
      }
    },
    [env.api],
  );

  const cardView = card && (
    <CutOffCardView
      card={card}
      onResume={() => {
        setCard(null);
        void navigate({ to: "/notetaker", search: { resume: card.sessionId } });
      }}
      onClose={() => setCard(null)}
    />
  );

  if (phase === "live" && live) return <LiveView call={live} onStop={() => void stop()} stopping={stopping} />;

  return (
    <main className="kiv-screen nt-screen">
      <header className="nt-head">
        <div>
          <h1>{clientName || (phase === "who" || params.clientId ? "New call" : "Unfiled call")}</h1>
          <p className="kiv-notice">{params.mode === "call" ? "Phone call" : "Call on this PC"}{params.signalId ? " · Goal: set the appointment" : ""}</p>
        </div>
      </header>
      {message && phase !== "saved" && phase !== "save-error" && phase !== "start-error" && <p className="nt-message" role="status">{message}</p>}
      {cardView}
      {phase === "who" && (
        <section className="nt-card">
          <h2>Who is this call with?</h2>
          <p className="kiv-notice">Start a call from a client or signal to file the notes on their record, or start now and pick the client when you save.</p>
          <ClientPicker
            onPick={(c) => {
              setChosen(c);
              setPhase("starting");
              setAttempt((n) => n + 1);
            }}
          />
          <div className="kiv-row">
            <button type="button" className="kiv-button" onClick={() => { setPhase("starting"); setAttempt((n) => n + 1); }}>
              Start without a client
            </button>
          </div>
        </section>
      )}
      {phase === "starting" && (
        <section className="nt-card" aria-busy="true">
          <h2>Starting</h2>
          <p className="kiv-notice">Getting the call ready…</p>
        </section>
      )}
      {phase === "cant" && blocked && (
        <section className="nt-card nt-cant">
          <h2>{cantText(blocked.kind, blocked.detail).title}</h2>
          <p>{cantText(blocked.kind, blocked.detail).body}</p>
          <div className="kiv-row">
            {cantText(blocked.kind, blocked.detail).pane && (
              <button type="button" className="kiv-button secondary" onClick={() => void macOpenSettings(cantText(blocked.kind, blocked.detail).pane!)}>
                Open Settings
              </button>
            )}
            {IN_SHELL && (
              <button type="button" className="kiv-button" onClick={() => { setBlocked(null); setPhase("starting"); setAttempt((n) => n + 1); }}>
                Start listening
              </button>
            )}
          </div>
        </section>
      )}
      {phase === "start-error" && (
        <section className="nt-card">
          <h2>The call did not start</h2>
          <p className="kiv-error">{message}</p>
          <div className="kiv-row">
            <button type="button" className="kiv-button" onClick={() => { setPhase("starting"); setAttempt((n) => n + 1); }}>
              Try again
            </button>
          </div>
        </section>
      )}
      {phase === "follower" && (
        <section className="nt-card">
          <h2>Running on your other device</h2>
          <p>Your other device is taking notes for this client. This screen is not taking notes for this call.</p>
        </section>
      )}
      {phase === "joined" && (
        <section className="nt-card">
          <h2>Already taking notes</h2>
          <p>Another note-taker on this PC is already taking notes for a call. Stop that call before starting another.</p>
        </section>
      )}
      {phase === "notice" && started && (
        <section className="nt-card nt-notice">
          {rule.spoken ? (
            <>
              <h2>Read this to {firstName(clientName)} before you start</h2>
              {rule.stateLine && <p className="kiv-notice">{rule.stateLine}</p>}
            </>
          ) : (
            <h2>Recording notice</h2>
          )}
          <blockquote className="nt-quote">{started.server?.notice_text || NOTICE_TEXT}</blockquote>
          {started.sample && <p className="kiv-notice" data-testid="sample-call">This is a sample call: it runs on this PC only and nothing is saved or sent.</p>}
          {started.local && !started.sample && <p className="kiv-notice">The notes server cannot be reached, so this call is kept on this PC and saved once it answers.</p>}
          <div className="kiv-row">
            <button type="button" className="kiv-button" onClick={() => void confirmNotice()}>
              {rule.spoken ? "I said it. Start notes" : clientName ? "They know. Start notes" : "Start notes"}
            </button>
          </div>
        </section>
      )}
      {phase === "client" && stopped && (
        <section className="nt-card">
          <h2>Who was this call with?</h2>
          <p className="kiv-notice">This call has no client yet. Pick the client to save the notes on their record, or keep the note in Unfiled notes and file it from there.</p>
          <ClientPicker onPick={(c) => void fileOn(stopped, c)} />
          <div className="kiv-row">
            <button type="button" className="kiv-button" onClick={() => void save(stopped, null, true)}>
              Keep in Unfiled notes
            </button>
          </div>
        </section>
      )}
      {phase === "outcome" && stopped && (
        <section className="nt-card">
          <h2>How did the call go?</h2>
          <div className="kiv-row nt-outcomes">
            {OUTCOMES.map((o) => (
              <button key={o} type="button" className="kiv-button secondary" onClick={() => void save(stopped, o)}>
                {o}
              </button>
            ))}
          </div>
          <button type="button" className="kiv-button link" onClick={() => void save(stopped, null)}>
            Save without an outcome
          </button>
        </section>
      )}
      {phase === "saving" && (
        <section className="nt-card" aria-busy="true">
          <h2>Saving the notes</h2>
        </section>
      )}
      {(phase === "saved" || phase === "save-error") && (
        <section className="nt-card nt-saved">
          <h2>{phase === "saved" ? "Notes saved" : started?.sample ? "Not saved: this is the sample" : "Not saved yet"}</h2>
          <p className={phase === "saved" ? "" : "kiv-error"} data-testid="save-message">{message}</p>
          {notesPreview && (
            <>
              <p>{notesPreview.summary}</p>
              <pre className="nt-notes">{notesPreview.notes}</pre>
            </>
          )}
          <div className="kiv-row">
            {phase === "save-error" && stopped && !started?.sample && (
              <button type="button" className="kiv-button" onClick={() => void save(stopped, null)}>
                Try again
              </button>
            )}
            <button type="button" className="kiv-button secondary" onClick={() => void navigate({ to: "/kiv-call-notes" })}>
              See call notes
            </button>
          </div>
        </section>
      )}
    </main>
  );
}

let appVersion = "0";
void loadAppVersion().then((v) => {
  if (v) appVersion = v;
});

function linesOfEntry(e: JournalEntry) {
  return (e.lines ?? []).map((l) => ({
    id: Number(l.id),
    side: (l.side === "you" ? "you" : "them") as "you" | "them",
    text: String(l.text ?? ""),
    final: true,
    atMs: Number(l.atMs) || 0,
  }));
}

