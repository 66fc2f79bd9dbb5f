// The note-taker screen: start, the recording notice, the live call, stop and save.
import { useNavigate } from "@tanstack/react-router";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import {
  IN_SHELL,
  loadAppVersion,
  macBlockedNow,
  MAC_LISTENS,
} from "../bridge";
import { statusOf } from "./api";
import { adoptOptions } from "./adopt-options";
import { createCoachSource } from "./coach-source";
import { useNotetakerEnv } from "./env";
import {
  attachLiveScreen,
  clearLiveCall,
  getLiveCall,
  startLiveCall,
  stopLiveCall,
  type StoppedCall,
} from "./live-call";
import { LiveView, useLiveCall } from "./live-view";
import { consentLine, noticeRule } from "./notice";
import type { NotetakerParams } from "./open";
import { publishListening, releaseListening } from "./open";
import { rememberConsent } from "./pending";
import { defaultPoints, NOTICE_POINT } from "./points";
import { readoptRunningCall, recoverCutOffCalls, thisRun, type CutOffCard } from "./recovery";
import { decideStart, type StartFacts } from "./start";
import { openNewSession, resumeFromJournal, type Started } from "./start-session";
import { callSummary, keepStopped, resendPending, saveNotes, waitingCall } from "./save";
import type { KeptCall } from "./pending";
import { fileUnfiled, listUnfiled, type UnfiledCall } from "./unfiled";
import { newCallKey } from "./text";
import { NO_LISTENING_HERE } from "./transcriber";
import { modelFailureText } from "./cant-text";
import { CutOffCardView } from "./cut-off-card";
import { showCutOffCard } from "./panel-actions";
import {
  CantCard,
  ClientQuestion,
  FileCard,
  FollowerCard,
  JoinedCard,
  NoticeCard,
  OutcomeQuestion,
  SavedCard,
  SavingCard,
  StartErrorCard,
  StartingCard,
  WhoCard,
} from "./phases";
import type { ClientRow } from "../server";
import { SAMPLE_OFF, sampleModeOn, sampleSource } from "../crm/public";
import { initialScreen, listeningPhase, phaseReducer } from "./phase";
import "./notetaker.css";

export type { Phase } from "./phase";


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
  const [view, go] = useReducer(phaseReducer, null, () => initialScreen(!!getLiveCall(), params.ask === "1"));
  const { phase, message, blocked } = view;
  const [started, setStarted] = useState<Started | null>(null);
  const [stopped, setStopped] = useState<StoppedCall | null>(null);
  const [notesPreview, setNotesPreview] = useState<{ summary: string; notes: string } | null>(null);
  const [card, setCard] = useState<CutOffCard | null>(null);
  const [stopping, setStopping] = useState(false);
  const [attempt, setAttempt] = useState(0);
  // The session of an earlier call whose question this screen offers again.
  const [offered, setOffered] = useState<string | null>(null);
  // The unfiled call the `file` parameter names.
  const [fileCall, setFileCall] = useState<UnfiledCall | null>(null);
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  const startedRef = useRef(started);
  startedRef.current = started;

  // One screen at a time claims the live call.
  useEffect(() => attachLiveScreen(), []);
  useEffect(() => () => releaseListening("screen"), []);

  useEffect(() => {
    publishListening("screen", {
      phase: listeningPhase(phase),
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
    const heard = live.lines.some((l) => l.final);
    const s = startedRef.current;
    clearLiveCall();
    if (s && !s.local && !heard) void env.api.end(s.sessionId, s.key, { summary: "", discard: true }).catch(() => {});
    go({ type: "blocked", kind: model ? "model" : b.kind, detail: model ? modelFailureText(b.message) : b.message });
  }, [live?.blocked, live?.lines, env.api]);

  const clientName = started?.server?.client?.name ?? started?.name ?? stopped?.snapshot.clientName ?? params.name ?? null;
  const keyFacts = started?.server?.client?.key_facts ?? [];

  const begin = useCallback(async () => {
    go({ type: "restart" });
    const facts: StartFacts = { sample: sampleModeOn(), inShell: IN_SHELL };
    for (;;) {
      const step = decideStart(facts);
      switch (step.kind) {
        case "ask":
          if (step.fact === "readopted") {
            facts.readopted = await readoptRunningCall(adoptOptions(env)).catch(() => false);
          } else {
            facts.blocked = await macBlockedNow();
            if (!facts.blocked) {
              await earlierCalls();
              facts.resume = params.resume ?? null;
            }
          }
          continue;
        case "sample": {
          // The sample book's calls stay on this PC: no session, no recovery or resending, no journal.
          const key = newCallKey();
          let name: string | null = null;
          if (params.clientId) name = await sampleSource().profile(params.clientId).then((p) => p.client.name, () => null);
          setStarted({ sessionId: `sample-${key}`, key, local: true, sample: true, name, server: null });
          go({ type: "opened", to: "notice" });
          return;
        }
        case "not-here":
          go({ type: "blocked", kind: "window", detail: NO_LISTENING_HERE });
          return;
        case "live":
          go({ type: "opened", to: "live" });
          return;
        case "cant":
          go({ type: "blocked", kind: step.blocked, detail: "" });
          return;
        case "resume":
        case "new": {
          const opened = step.kind === "resume" ? await resumeFromJournal(env.api, env.userId, step.sessionId) : await openNewSession(env.api, params);
          if ("error" in opened) {
            go({ type: "start-failed", message: opened.error });
            return;
          }
          setStarted(opened.started);
          go({ type: "opened", to: step.kind === "resume" ? "resuming" : opened.follower ? "follower" : "notice" });
          return;
        }
      }
    }
    // Earlier calls first: notes the server still lacks, calls cut off.
    async function earlierCalls() {
      void resendPending(env.api, env.userId);
      try {
        const r = await recoverCutOffCalls(env.api, env.userId);
        // Inside the shell the card is the call panel's.
        if (r.card) showCutOffCard(r.card);
        if (r.message) go({ type: "say", message: r.message });
      } catch {
        // recovery runs again later
      }
    }
  }, [env, params]);

  useEffect(() => {
    if (getLiveCall()) {
      go({ type: "opened", to: "live" });
      return;
    }
    // Filing a call that has no client yet: the picker, nothing else.
    if (params.file) {
      go({ type: "file" });
      void listUnfiled(env.api, env.userId).then((list) => {
        const c = list.find((x) => x.id === params.file || x.serverId === params.file) ?? null;
        setFileCall(c);
        if (!c) go({ type: "say", message: "That call is already filed, or its notes are not on this PC." });
      });
      return;
    }
    // A call stopped earlier whose question was never answered (the screen was left, the window
    // closed) is offered before a new one starts.
    const waiting = sampleModeOn() ? null : waitingCall(env.userId, laterThisRun);
    if (waiting?.call && waiting.asking) {
      const back = stoppedFromKept(waiting.sessionId, waiting.call);
      setStopped(back);
      setNotesPreview(callSummary(back, back.snapshot.clientName));
      setOffered(waiting.sessionId);
      go({ type: "stopped", asking: waiting.asking });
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
        points: defaultPoints(s.server?.signal ?? null),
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
      go({ type: "opened", to: ok ? "live" : "joined" });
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
          go({
            type: "say",
            message:
              err instanceof Error && err.message && err.message !== "That did not work just now."
                ? err.message
                : "The notice could not be recorded, so recording did not start.",
          });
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
    const s = callSummary(result, result.snapshot.clientName);
    setNotesPreview(s);
    const asking = !result.snapshot.clientId ? "client" : env.advisorCall ? "outcome" : null;
    if (!startedRef.current?.sample) await keepStopped(env.userId, result.sessionId, keptCall(result), s, asking);
    if (asking) {
      go({ type: "stopped", asking });
      return;
    }
    await save(result, null);
  };

  const save = async (result: StoppedCall, outcome: string | null, withoutClient = false) => {
    if (startedRef.current?.sample) {
      go({ type: "saved", ok: false, message: SAMPLE_OFF });
      return;
    }
    go({ type: "saving" });
    await result.settleConsent();
    const name = result.snapshot.clientName;
    const s = callSummary(result, name, outcome);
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
      startedAt: result.startedAt,
      stoppedAt: result.stoppedAt,
    });
    go({ type: "saved", ok: r.ok, message: r.message });
  };

  // A call stopped without a client is saved on the client picked afterwards.
  const fileOn = async (result: StoppedCall, c: ClientRow) => {
    const next: StoppedCall = { ...result, snapshot: { ...result.snapshot, clientId: c.id, clientName: c.name } };
    setStopped(next);
    const s = callSummary(next, c.name);
    setNotesPreview(s);
    if (env.advisorCall) {
      if (!startedRef.current?.sample) await keepStopped(env.userId, next.sessionId, keptCall(next), s, "outcome");
      go({ type: "stopped", asking: "outcome" });
      return;
    }
    await save(next, null);
  };

  // The offered call waits (still pending) while a new call starts.
  const later = () => {
    if (offered) laterThisRun.add(offered);
    setOffered(null);
    setStopped(null);
    setNotesPreview(null);
    go(params.ask === "1" ? { type: "ask-who" } : { type: "restart" });
    setAttempt((n) => n + 1);
  };
  const offer = { offered: !!offered, onLater: later };
  const restart = () => {
    go({ type: "restart" });
    setAttempt((n) => n + 1);
  };
  // An unfiled call named by the `file` parameter goes on the client picked.
  const fileIt = async (c: ClientRow) => {
    if (!fileCall) return;
    go({ type: "saving" });
    const r = await fileUnfiled(env.api, env.userId, fileCall, c);
    if (fileCall.note) setNotesPreview({ summary: fileCall.note.body.summary, notes: fileCall.note.body.notes });
    go({ type: "saved", ok: r.ok, message: r.message });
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
      {message && phase !== "saved" && phase !== "save-error" && phase !== "start-error" && phase !== "file" && <p className="nt-message" role="status">{message}</p>}
      {cardView}
      {phase === "who" && (
        <WhoCard
          onPick={(c) => {
            setChosen(c);
            restart();
          }}
          onWithout={restart}
        />
      )}
      {phase === "starting" && <StartingCard />}
      {phase === "cant" && blocked && (
        <CantCard
          kind={blocked.kind}
          detail={blocked.detail}
          onRetry={restart}
        />
      )}
      {phase === "start-error" && <StartErrorCard message={message} onRetry={restart} />}
      {phase === "follower" && <FollowerCard />}
      {phase === "joined" && <JoinedCard />}
      {phase === "notice" && started && <NoticeCard started={started} clientName={clientName} rule={rule} onConfirm={() => void confirmNotice()} />}
      {phase === "client" && stopped && (
        <ClientQuestion offer={offer} onPick={(c) => void fileOn(stopped, c)} onKeep={() => void save(stopped, null, true)} />
      )}
      {phase === "file" && <FileCard call={fileCall} message={message} onPick={(c) => void fileIt(c)} />}
      {phase === "outcome" && stopped && <OutcomeQuestion offer={offer} onOutcome={(o) => void save(stopped, o)} />}
      {phase === "saving" && <SavingCard />}
      {(phase === "saved" || phase === "save-error") && (
        <SavedCard
          saved={phase === "saved"}
          sample={!!started?.sample}
          message={message}
          preview={notesPreview}
          onRetry={phase === "save-error" && stopped && !started?.sample ? () => void save(stopped, null) : undefined}
          onCallNotes={() => void navigate({ to: "/kiv-call-notes" })}
          onNewCall={offered && phase === "saved" ? later : undefined}
        />
      )}
    </main>
  );
}

/** Calls whose question the agent put off during this page run: not offered again until reload. */
const laterThisRun = new Set<string>();

function keptCall(c: StoppedCall): KeptCall {
  const { sessionId, settleConsent, ...kept } = c;
  return kept;
}

function stoppedFromKept(sessionId: string, k: KeptCall): StoppedCall {
  // A consent still owed went with the page that took the call; the note carries the consent line.
  return { ...k, sessionId, settleConsent: async () => {} };
}

let appVersion = "0";
void loadAppVersion().then((v) => {
  if (v) appVersion = v;
});
