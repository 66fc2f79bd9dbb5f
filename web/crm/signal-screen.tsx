// One signal: why now, the call guide, the reasons a client says no, and booking a time.
import { Link, useNavigate } from "@tanstack/react-router";
import { useEffect, useMemo, useState } from "react";
import { callLaterChoices, morningOf } from "./callbacks";
import { openNotetaker } from "./call-handover";
import { firstName } from "./deals";
import { refresh, useLoad } from "./load";
import { fitsWhatYouSell } from "./products";
import { windowLine } from "./signals";
import { agentZone, formatTime, formatWhen } from "./times";
import type { BookingOptions, Signal } from "./types";
import { Loaded, Screen, SlotPicker, bookOrDrop, useAction, type PickedTime } from "./ui";
import { useBook, useCrm, useSold } from "./use-crm";

export function useBookingOptions() {
  const crm = useCrm();
  return useLoad<BookingOptions>("booking", () => crm.booking());
}

function BookPanel({ signal, state }: { signal: Signal; state: string | null }) {
  const crm = useCrm();
  const options = useBookingOptions();
  const [picked, setPicked] = useState<PickedTime | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const action = useAction(async (p: PickedTime) => {
    await bookOrDrop(() => crm.book({ signalId: signal.id, clientId: signal.clientId, expertId: p.expertId, slot: p.slot }), () => setPicked(null));
    const expert = options.status === "ready" ? options.data.experts.find((e) => e.id === p.expertId)?.name : null;
    setDone(`Booked${expert ? ` with ${expert}` : ""} for ${formatWhen(p.at)}.`);
    refresh("book:");
    refresh("booking");
  });
  if (done)
    return (
      <p className="crm-success" role="status">
        {done}
      </p>
    );
  return (
    <Loaded state={options} loadingText="Loading open times…">
      {(data) => (
        <>
          <SlotPicker experts={data.experts} value={picked} onChange={setPicked} clientState={state} />
          <div className="crm-buttons">
            <button type="button" className="kiv-button" disabled={!picked || action.busy} onClick={() => picked && void action.run(picked)}>
              {picked ? `Book ${formatWhen(picked.at)}` : "Pick a time"}
            </button>
            {action.error && (
              <p className="kiv-error" role="alert">
                {action.error}
              </p>
            )}
          </div>
        </>
      )}
    </Loaded>
  );
}

/** "Bad time, call later": when to call back, then the time set with an undo. */
function CallLaterPanel({ signal }: { signal: Signal }) {
  const crm = useCrm();
  const [day, setDay] = useState("");
  const [set, setSet] = useState<string | null>(null);
  const [undone, setUndone] = useState(false);
  const choices = useMemo(() => callLaterChoices(new Date()), []);
  const later = useAction(async (at: Date) => {
    await crm.callLater(signal.id, at.toISOString());
    setSet(at.toISOString());
    setUndone(false);
    refresh("book:");
  });
  const undo = useAction(async () => {
    await crm.reopen(signal.id);
    setSet(null);
    setUndone(true);
    refresh("book:");
  });
  const picked = morningOf(day, new Date());
  if (set)
    return (
      <div className="crm-panel" role="status" data-testid="call-later-set">
        <p style={{ marginTop: 0 }}>
          Call-back set for <b>{formatWhen(set)}</b>. {firstName(signal.name)} comes back to your signals then.
        </p>
        <button type="button" className="kiv-button secondary" disabled={undo.busy} onClick={() => void undo.run()}>
          Undo
        </button>
        {undo.error && <p className="kiv-error">{undo.error}</p>}
      </div>
    );
  return (
    <div className="crm-panel" aria-label="When to call back">
      {undone && <p role="status">The signal is open again.</p>}
      <h3 style={{ marginTop: 0 }}>When should you call back?</h3>
      <div className="crm-choices">
        {choices.map((c) => (
          <button key={c.key} type="button" disabled={later.busy} onClick={() => void later.run(c.at)}>
            {c.key === "today" ? "Later today" : "Tomorrow"}, {formatTime(c.at.toISOString(), agentZone())}
          </button>
        ))}
      </div>
      <div className="crm-buttons" style={{ marginTop: 12 }}>
        <label className="kiv-field">
          Another day
          <input type="date" value={day} onChange={(e) => setDay(e.target.value)} />
        </label>
        <button type="button" className="kiv-button secondary" disabled={!picked || later.busy} onClick={() => picked && void later.run(picked)}>
          {picked ? `Call back ${formatWhen(picked.toISOString())}` : "Pick a day"}
        </button>
      </div>
      {later.error && (
        <p className="kiv-error" role="alert">
          {later.error}
        </p>
      )}
    </div>
  );
}

function DeclinePanel({ signal }: { signal: Signal }) {
  const crm = useCrm();
  const navigate = useNavigate();
  const [callLater, setCallLater] = useState(false);
  const action = useAction(async (code: string) => {
    await crm.decline(signal.id, code);
    refresh("book:");
    void navigate({ to: "/home" });
  });
  if (callLater) return <CallLaterPanel signal={signal} />;
  return (
    <div>
      {signal.flow?.declineOutcome && <p className="crm-muted">{signal.flow.declineOutcome}</p>}
      <div className="crm-choices">
        {signal.declineReasons.map((r) => (
          <button
            key={r.code}
            type="button"
            disabled={action.busy}
            onClick={() => (r.code === "call_later" ? setCallLater(true) : void action.run(r.code))}
          >
            {r.label}
          </button>
        ))}
      </div>
      {action.error && (
        <p className="kiv-error" role="alert">
          {action.error}
        </p>
      )}
    </div>
  );
}

function SignalView({ signal, state }: { signal: Signal; state: string | null }) {
  const [mode, setMode] = useState<"none" | "book" | "decline">("none");
  const first = firstName(signal.name);
  const sold = useSold();
  const fits = fitsWhatYouSell(signal, sold);
  const flow = fits ? signal.flow : null;
  return (
    <div className="crm-two">
      <div>
        <div className="crm-panel">
          <p>
            <span className={`crm-pill${signal.tier === "act_now" ? " hot" : ""}`}>{windowLine(signal)}</span>{" "}
            {signal.productLabel && <span className="crm-pill">{signal.productLabel}</span>}
          </p>
          {signal.worth && <p><b>{signal.worth}</b></p>}
          {signal.explanation && <p>{signal.explanation}</p>}
          {signal.example && <p className="crm-quote">{signal.example}</p>}
          {signal.facts.length > 0 && (
            <dl className="crm-dl" style={{ marginTop: 12 }}>
              {signal.facts.map((f, i) => (
                <div key={i} style={{ display: "contents" }}>
                  <dt>{f.sourceLabel}</dt>
                  <dd>
                    {f.text} <span className="crm-muted crm-small">as of {f.asOf}</span>
                  </dd>
                </div>
              ))}
            </dl>
          )}
        </div>
        {!fits && (
          <p className="crm-muted" data-testid="guide-hidden">
            This signal is about a product you do not sell, so its call guide is hidden.{" "}
            <Link to="/what-do-you-sell">Change what you sell</Link>
          </p>
        )}
        {flow && (
          <section>
            <h2>Call guide</h2>
            <div className="crm-panel">
              <h3>Open with</h3>
              <p className="crm-quote">{flow.opener}</p>
              <h3>Check</h3>
              <ul>
                {flow.qualifies.map((q) => (
                  <li key={q}>{q}</li>
                ))}
              </ul>
              <h3>Offer</h3>
              <p>{flow.offer}</p>
              <h3>If they say no</h3>
              <ul>
                {flow.declines.map((d) => (
                  <li key={d}>“{d}”</li>
                ))}
              </ul>
              <p className="crm-muted">{flow.declineReason}</p>
              <p>{flow.pivot}</p>
            </div>
          </section>
        )}
      </div>
      <aside className="crm-panel">
        <h3>{signal.name}</h3>
        <dl className="crm-dl">
          {signal.phone && (
            <>
              <dt>Phone</dt>
              <dd>{signal.phone}</dd>
            </>
          )}
          {signal.age !== null && (
            <>
              <dt>Age</dt>
              <dd>{signal.age}</dd>
            </>
          )}
          {signal.policyLine && (
            <>
              <dt>Policy</dt>
              <dd>{signal.policyLine}</dd>
            </>
          )}
        </dl>
        <div className="crm-buttons">
          <button type="button" className="kiv-button" onClick={() => openNotetaker({ clientId: signal.clientId, signalId: signal.id })}>
            Call {first}
          </button>
          <button type="button" className="kiv-button secondary" aria-pressed={mode === "book"} onClick={() => setMode(mode === "book" ? "none" : "book")}>
            Book a time
          </button>
          <button type="button" className="kiv-button secondary" aria-pressed={mode === "decline"} onClick={() => setMode(mode === "decline" ? "none" : "decline")}>
            They said no
          </button>
        </div>
        <p className="crm-small">
          <Link to="/client/$id" params={{ id: signal.clientId }}>
            Open {first}'s page
          </Link>
        </p>
        {mode === "book" && (
          <section>
            <h3>Book a time</h3>
            <BookPanel signal={signal} state={state} />
          </section>
        )}
        {mode === "decline" && (
          <section>
            <h3>Why not?</h3>
            <DeclinePanel signal={signal} />
          </section>
        )}
      </aside>
    </div>
  );
}

export function SignalScreen({ id }: { id: string }) {
  const book = useBook();
  const found = book.status === "ready" ? book.data.signals.find((s) => s.id === id) : undefined;
  // A booked or declined signal leaves the open list; the screen keeps showing what was done.
  const [kept, setKept] = useState<Signal | undefined>(found);
  useEffect(() => {
    if (found) setKept(found);
  }, [found]);
  const signal = found ?? (kept?.id === id ? kept : undefined);
  const client = book.status === "ready" && signal ? book.data.clients.find((c) => c.id === signal.clientId) : undefined;
  return (
    <Screen title={signal ? signal.headline : "Signal"} sub={signal?.name} actions={<Link to="/home" className="kiv-button secondary">All signals</Link>}>
      <Loaded
        state={book}
        isEmpty={() => !signal}
        empty={<p>This signal is closed or not in your workspace.</p>}
        loadingText="Loading the signal…"
      >
        {() => <SignalView signal={signal!} state={client?.state ?? null} />}
      </Loaded>
    </Screen>
  );
}
