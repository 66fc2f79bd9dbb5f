// The setter's home: the book at a glance, the calls worth making, and the signals in two lists.
import { Link } from "@tanstack/react-router";
import { useMemo, useState } from "react";
import { UnfiledCallsPrompt } from "../notetaker/public";
import { worthACall } from "./deals";
import { fitsWhatYouSell, productLabels } from "./products";
import { groupSignals, windowLine } from "./signals";
import { formatWhen } from "./times";
import { splitCallbacks } from "./callbacks";
import type { Callback, Signal, SignalsPayload } from "./types";
import { Loaded, Screen } from "./ui";
import { useBook, useSold } from "./use-crm";

export function SignalCard({ s }: { s: Signal }) {
  return (
    <li>
      <Link to="/signal/$id" params={{ id: s.id }} className="crm-card" data-testid="signal-card">
        <div className="crm-main">
          <div className="crm-title">{s.name}</div>
          <div className="crm-line">
            {s.headline}
            {s.productLabel ? ` · ${s.productLabel}` : ""}
          </div>
        </div>
        <div className="crm-side">
          {s.followUpAt && <span className="crm-pill hot" style={{ marginRight: 6 }}>Call back now</span>}
          <span className={`crm-pill${s.tier === "act_now" ? " hot" : ""}`}>{windowLine(s)}</span>
        </div>
      </Link>
    </li>
  );
}

const LIST_STEP = 100;

/** A list drawn a hundred at a time, so a large book shows its first rows at once. */
function SignalList({ signals }: { signals: Signal[] }) {
  const [shown, setShown] = useState(LIST_STEP);
  return (
    <>
      <ul className="crm-list">
        {signals.slice(0, shown).map((s) => (
          <SignalCard key={s.id} s={s} />
        ))}
      </ul>
      {signals.length > shown && (
        <div className="crm-buttons">
          <button type="button" className="kiv-button secondary" onClick={() => setShown((n) => n + LIST_STEP * 5)}>
            Show more ({(signals.length - shown).toLocaleString("en-US")} left)
          </button>
        </div>
      )}
    </>
  );
}

/** Signals the clients asked to hear about later, until their time comes. */
function CallbacksWaiting({ list }: { list: Callback[] }) {
  const waiting = splitCallbacks(list, Date.now()).waiting;
  if (waiting.length === 0) return null;
  return (
    <section aria-label="Call-backs">
      <h2>Call-backs</h2>
      <ul className="crm-list">
        {waiting.map((c) => (
          <li key={c.signalId}>
            <Link to="/client/$id" params={{ id: c.clientId }} className="crm-card" data-testid="callback">
              <div className="crm-main">
                <div className="crm-title">{c.name}</div>
                <div className="crm-line">{c.headline}</div>
              </div>
              <div className="crm-side">Call back {formatWhen(c.followUpAt)}</div>
            </Link>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** On the first run, and whenever the agent has not said: what they sell decides which signals show. */
function WhatYouSell({ sold, hidden }: { sold: string[]; hidden: number }) {
  if (sold.length === 0)
    return (
      <div className="crm-panel" style={{ marginBottom: 12 }} data-testid="what-you-sell">
        <b>What do you sell?</b> Tell Kiv, and it shows only the signals and call guides that fit.{" "}
        <Link to="/what-do-you-sell">Choose what you sell</Link>
      </div>
    );
  return (
    <p className="crm-muted crm-small" data-testid="what-you-sell">
      Showing signals for {productLabels(sold)}
      {hidden > 0 ? `; ${hidden.toLocaleString("en-US")} about other products are hidden` : ""}.{" "}
      <Link to="/what-do-you-sell">Change what you sell</Link>
    </p>
  );
}

function SignalLists({ data, withCalls }: { data: SignalsPayload; withCalls: boolean }) {
  const sold = useSold();
  const signals = useMemo(() => data.signals.filter((s) => fitsWhatYouSell(s, sold)), [data.signals, sold]);
  const groups = useMemo(() => groupSignals(signals), [signals]);
  const calls = useMemo(() => worthACall(data.deals, Date.now()).slice(0, 3), [data.deals]);
  return (
    <>
      <div className="crm-summary">
        <div className="crm-stat">
          <b>{data.book.openSignalCount - (data.signals.length - signals.length)}</b>
          <span>open signals</span>
        </div>
        <div className="crm-stat">
          <b>{data.book.dealsInProgressCount}</b>
          <span>deals in progress</span>
        </div>
        <div className="crm-stat">
          <b>{data.book.clientCount.toLocaleString("en-US")}</b>
          <span>clients in your book</span>
        </div>
      </div>
      {sold && <WhatYouSell sold={sold} hidden={data.signals.length - signals.length} />}
      {withCalls && calls.length > 0 && (
        <section>
          <h2>Calls to make</h2>
          <ul className="crm-list">
            {calls.map((w) => (
              <li key={w.deal.id}>
                <Link to="/deals" className="crm-card">
                  <div className="crm-main">
                    <div className="crm-title">{w.deal.clientName}</div>
                    <div className="crm-line">{w.text}</div>
                  </div>
                  <div className="crm-side">{w.deal.closerName ?? ""}</div>
                </Link>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section aria-label="Act now">
        <h2>Act now</h2>
        {groups.actNow.length === 0 ? (
          <p className="crm-muted">Nothing needs a call today. The next signals are below.</p>
        ) : (
          <SignalList signals={groups.actNow} />
        )}
      </section>
      <section aria-label="Coming up next">
        <h2>Coming up next</h2>
        {groups.comingUp.length === 0 ? (
          <p className="crm-muted">No other signals are open.</p>
        ) : (
          <SignalList signals={groups.comingUp} />
        )}
      </section>
      <CallbacksWaiting list={data.callbacks ?? []} />
    </>
  );
}

export function SignalsScreen({ home = false }: { home?: boolean }) {
  const book = useBook();
  const checked = book.status === "ready" ? `Book checked ${formatWhen(book.data.book.lastCheckedAt)}` : undefined;
  return (
    <Screen
      title="Signals"
      sub={checked}
      actions={
        home ? (
          <Link to="/kiv-call-notes" className="kiv-button secondary">
            Call notes
          </Link>
        ) : undefined
      }
    >
      {home && <UnfiledCallsPrompt />}
      <Loaded
        state={book}
        isEmpty={(d) => d.signals.length === 0 && d.deals.length === 0}
        empty={
          <>
            <p>No signals yet. When a date in your book makes a call worth making, it shows up here.</p>
            <Link to="/contacts-import" className="kiv-button">
              Import your book
            </Link>
          </>
        }
        loadingText="Loading your signals…"
      >
        {(data) => <SignalLists data={data} withCalls={home} />}
      </Loaded>
    </Screen>
  );
}
