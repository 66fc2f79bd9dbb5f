// The live call screen: "Coach" and "Transcript" views, level meters, pause and stop.
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { IN_SHELL, macPanel } from "../bridge";
import { lendLiveStop } from "./panel-actions";
import { getLiveCall, subscribeLiveCall, toggleLivePause, type LiveCall } from "./live-call";
import { pointMarks, type Point } from "./points";
import { summarize } from "./summarize";
import { theirWords } from "./save";
import type { KeyFact, TranscriptLine } from "./types";
import { firstName } from "./text";

export function useLiveCall(): LiveCall | null {
  return useSyncExternalStore(
    (fn) => subscribeLiveCall(() => fn()),
    getLiveCall,
    getLiveCall,
  );
}

/** 28 points for up to 48 characters, 22 for up to 96, else 17. */
export function sayFontSize(text: string): number {
  const n = Array.from(text).length;
  return n <= 48 ? 28 : n <= 96 ? 22 : 17;
}

const FACT_LABELS: Record<string, string> = {
  account_types: "Accounts",
  retirement_savings: "Savings",
  monthly_income: "Monthly income",
  retirement_timing: "Retiring",
  current_advisor: "Advisor",
  income_need: "Income need",
};

function cut(v: string, n: number) {
  const chars = Array.from(v);
  return chars.length <= n ? v : `${chars.slice(0, n - 1).join("")}…`;
}

/** At most 6 key facts: the client's first, then those heard, each value at most 48 characters. */
export function keyFacts(clientFacts: KeyFact[], heard: { key: string; value: string }[]): KeyFact[] {
  const out: KeyFact[] = [];
  for (const f of clientFacts) out.push({ label: f.label, value: cut(f.value, 48) });
  for (const f of heard) {
    const label = FACT_LABELS[f.key] ?? f.key;
    if (!out.some((o) => o.label === label && o.value === cut(f.value, 48))) out.push({ label, value: cut(f.value, 48) });
  }
  return out.slice(0, 6);
}

function Meter({ label, db }: { label: string; db: number }) {
  const pct = Math.max(0, Math.min(100, ((db + 60) / 60) * 100));
  return (
    <div className="nt-meter" aria-label={`${label} level`}>
      <span>{label}</span>
      <div className="nt-meter-bar">
        <div style={{ width: `${pct}%` }} />
      </div>
    </div>
  );
}

function useClock(startedAt: number, pausedTotal: number, pausedAt: number | null): string {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  const ms = Math.max(0, (pausedAt ?? now) - startedAt - pausedTotal);
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function LiveView({ call, onStop, stopping: stopClicked }: { call: LiveCall; onStop: () => void; stopping: boolean }) {
  // A stop asked from anywhere (this screen or the panel) waits for the last words the same way.
  const stopping = stopClicked || call.stopAsked;
  const [view, setView] = useState<"coach" | "transcript">("coach");
  const clock = useClock(call.startedAt, call.pausedTotal, call.pausedAt);
  const snap = call.snapshot;
  // Facts and words change only with a new final line, not with every draft or level.
  const finalCount = useMemo(() => call.lines.reduce((n, l) => n + (l.final ? 1 : 0), 0), [call.lines]);
  const heardFacts = useMemo(
    () => summarize({ lines: call.lines.filter((l) => l.final) }).facts,
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [finalCount],
  );
  const facts = useMemo(() => keyFacts(snap.keyFacts, heardFacts), [snap.keyFacts, heardFacts]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const words = useMemo(() => theirWords(call.lines), [finalCount]);
  const starting = call.state !== "listening" && call.state !== "paused";
  const paused = call.pausedAt !== null;
  const who = firstName(snap.clientName);
  // The call panel's Stop is this screen's own while it shows.
  const stopRef = useRef(onStop);
  stopRef.current = onStop;
  useEffect(() => lendLiveStop(() => stopRef.current()), []);
  return (
    <main className="kiv-screen nt-live">
      <header className="nt-head">
        <div>
          <h1>{snap.clientName || "Unfiled call"}</h1>
          <p className="kiv-notice">
            {snap.mode === "phone" ? "Phone call" : "Call on this PC"}
            {snap.fromSignal && " · Goal: set the appointment"}
          </p>
        </div>
        <div className="nt-status">
          <span className={`nt-dot ${paused ? "paused" : starting ? "starting" : "rec"}`} />
          <span>{paused ? "Paused" : starting ? "Starting" : "Rec"}</span>
          <span className="nt-clock">{clock}</span>
        </div>
      </header>
      {starting && <ModelProgressLine call={call} />}
      {call.warning && <p className="nt-warning" role="status">{call.warning}</p>}
      <div className="nt-meters">
        <Meter label="You" db={call.levels.you} />
        <Meter label={snap.clientName ? who : "Them"} db={call.levels.them} />
      </div>
      <nav className="kiv-tabs nt-views" aria-label="Live views">
        <button type="button" className={`kiv-tab${view === "coach" ? " active" : ""}`} aria-pressed={view === "coach"} onClick={() => setView("coach")}>
          Coach
        </button>
        <button type="button" className={`kiv-tab${view === "transcript" ? " active" : ""}`} aria-pressed={view === "transcript"} onClick={() => setView("transcript")}>
          Transcript
        </button>
      </nav>
      {view === "coach" ? (
        <CoachView
          prompt={call.prompt}
          coaching={call.coaching}
          points={call.points}
          done={call.done}
          facts={facts}
          words={words}
        />
      ) : (
        <TranscriptList lines={call.lines} them={snap.clientName ? who : "Them"} />
      )}
      {stopping && (
        <p className="nt-message" role="status">
          Saving the last words…
        </p>
      )}
      <div className="kiv-row nt-actions">
        <button type="button" className="kiv-button secondary" onClick={toggleLivePause} disabled={stopping}>
          {paused ? "Resume" : "Pause"}
        </button>
        <button type="button" className="kiv-button" onClick={onStop} disabled={stopping}>
          Stop and save
        </button>
        {IN_SHELL && (
          <button type="button" className="kiv-button link" onClick={() => void macPanel({ show: true })}>
            Small window
          </button>
        )}
      </div>
    </main>
  );
}

const CoachView = memo(function CoachView({
  prompt,
  coaching,
  points,
  done,
  facts,
  words,
}: {
  prompt: string | null;
  coaching: boolean;
  points: Point[];
  done: string[];
  facts: KeyFact[];
  words: string[];
}) {
  const marks = pointMarks(points, done);
  return (
        <section className="nt-coach">
          <div className="nt-card nt-say" data-testid="say-next">
            <h2>{coaching ? "Say next" : "From the Signal"}</h2>
            {prompt ? (
              <p style={{ fontSize: sayFontSize(prompt) }}>{prompt}</p>
            ) : (
              <p className="kiv-notice">Listen. A line to say shows here when something comes up.</p>
            )}
          </div>
          <div className="nt-grid">
            <div className="nt-card">
              <h2>
                Points to hit <span className="nt-count">{done.length} of {points.length}</span>
              </h2>
              <ol className="nt-points">
                {points.map((p, i) => (
                  <li key={p.id} className={marks[i]} data-mark={marks[i]}>
                    {p.label}
                  </li>
                ))}
              </ol>
            </div>
            <div className="nt-card">
              <h2>Key facts</h2>
              {facts.length ? (
                <dl className="nt-facts">
                  {facts.map((f) => (
                    <div key={`${f.label}:${f.value}`}>
                      <dt>{f.label}</dt>
                      <dd>{f.value}</dd>
                    </div>
                  ))}
                </dl>
              ) : (
                <p className="kiv-notice">Facts show here as they come up.</p>
              )}
            </div>
            <div className="nt-card">
              <h2>Their words</h2>
              {words.length ? (
                <ul className="nt-words">
                  {words.map((w, i) => (
                    <li key={i}>“{w}”</li>
                  ))}
                </ul>
              ) : (
                <p className="kiv-notice">Lines worth keeping show here.</p>
              )}
            </div>
          </div>
        </section>
  );
});

// Levels arrive 8 times a second: the transcript re-renders only when its lines change, and each
// row only when its own line does.
const LineRow = memo(function LineRow({ line, them }: { line: TranscriptLine; them: string }) {
  return (
    <p className={`nt-line ${line.side}${line.final ? "" : " draft"}`}>
      <b>{line.side === "you" ? "You" : them}</b> {line.text}
    </p>
  );
});

const TranscriptList = memo(function TranscriptList({ lines, them }: { lines: TranscriptLine[]; them: string }) {
  return (
    <section className="nt-card nt-transcript" aria-label="Transcript">
      {lines.length === 0 && <p className="kiv-notice">Lines show here as people talk.</p>}
      {lines.map((l) => (
        <LineRow key={`${l.side}-${l.id}`} line={l} them={them} />
      ))}
    </section>
  );
});

function mb(n: number) {
  return Math.round(n / 1e6);
}

function ModelProgressLine({ call }: { call: LiveCall }) {
  const m = call.model;
  if (!m) return null;
  if (m.state === "downloading" && m.total) {
    const pct = Math.min(100, Math.round(((m.bytes ?? 0) / m.total) * 100));
    return (
      <div className="nt-model" role="status">
        <p>
          Getting the speech model for the first call: {mb(m.bytes ?? 0)} of {mb(m.total)} MB
        </p>
        <progress max={100} value={pct} aria-label="Speech model download" />
      </div>
    );
  }
  if (m.state === "downloading") return <p className="nt-model" role="status">Getting the speech model for the first call…</p>;
  if (m.state === "verifying") return <p className="nt-model" role="status">Checking the speech model…</p>;
  return null;
}
