// The setter's deals, each once: "Worth a call" first, canceled and time-passed deals apart, then
// the rest by stage, each with its booking action.
import { Link } from "@tanstack/react-router";
import { useMemo, useState } from "react";
import { bookingAction, dealGroups, dealStory } from "./deals";
import { refresh } from "./load";
import { useBookingOptions } from "./signal-screen";
import { formatWhen } from "./times";
import { splitCallbacks } from "./callbacks";
import type { Callback, Deal, SignalsPayload } from "./types";
import { Loaded, Modal, Screen, SlotPicker, bookOrDrop, useAction, type PickedTime } from "./ui";
import { useBook, useCrm } from "./use-crm";

function RebookModal({ deal, onClose }: { deal: Deal; onClose: () => void }) {
  const crm = useCrm();
  const options = useBookingOptions();
  const [picked, setPicked] = useState<PickedTime | null>(null);
  const action = useAction(async (p: PickedTime) => {
    await bookOrDrop(
      () =>
        deal.appointmentAt || deal.stageKey !== "new"
          ? crm.rebook(deal.id, p.expertId, p.slot)
          : crm.book({ clientId: deal.clientId, expertId: p.expertId, slot: p.slot }),
      () => setPicked(null),
    );
    refresh("book:");
    refresh("booking");
    onClose();
  });
  return (
    <Modal title={`${bookingAction(deal, Date.now())}: ${deal.clientName}`} onClose={onClose}>
      <Loaded state={options} loadingText="Loading open times…">
        {(data) => <SlotPicker experts={data.experts} value={picked} onChange={setPicked} clientState={deal.state} />}
      </Loaded>
      {action.error && (
        <p className="kiv-error" role="alert">
          {action.error}
        </p>
      )}
      <div className="crm-buttons">
        <button type="button" className="kiv-button" disabled={!picked || action.busy} onClick={() => picked && void action.run(picked)}>
          {picked ? `Book ${formatWhen(picked.at)}` : "Pick a time"}
        </button>
        <button type="button" className="kiv-button secondary" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

function DealCard({ deal, note, onBook }: { deal: Deal; note?: string; onBook: (d: Deal) => void }) {
  const action = bookingAction(deal, Date.now());
  const story = dealStory(deal, (iso) => formatWhen(iso));
  return (
    <li className="crm-card" data-testid="deal-card">
      <div className="crm-main">
        <div className="crm-title">
          <Link to="/client/$id" params={{ id: deal.clientId }}>
            {deal.clientName}
          </Link>
          {note && (
            <>
              {" "}
              <span className="crm-pill hot">{note}</span>
            </>
          )}
        </div>
        <div className="crm-line">{story.where}</div>
        <div className="crm-line">{story.next}</div>
      </div>
      <div className="crm-side">
        {deal.closerName && <div>{deal.closerName}</div>}
        {action && (
          <button type="button" className="kiv-button secondary" style={{ marginTop: 6 }} onClick={() => onBook(deal)}>
            {action}
          </button>
        )}
      </div>
    </li>
  );
}

/** Call-backs whose time has come: the signal is back on Signals, and the call is worth making now. */
function CallbacksDue({ list }: { list: Callback[] }) {
  const due = splitCallbacks(list, Date.now()).due;
  if (due.length === 0) return null;
  return (
    <section aria-label="Call-backs due">
      <h2>
        Call-backs due <span className="crm-muted crm-small">{due.length}</span>
      </h2>
      <ul className="crm-list">
        {due.map((c) => (
          <li key={c.signalId}>
            <Link to="/signal/$id" params={{ id: c.signalId }} className="crm-card">
              <div className="crm-main">
                <div className="crm-title">{c.name}</div>
                <div className="crm-line">{c.headline}</div>
              </div>
              <div className="crm-side">Asked for {formatWhen(c.followUpAt)}</div>
            </Link>
          </li>
        ))}
      </ul>
    </section>
  );
}

function DealLists({ data }: { data: SignalsPayload }) {
  const [query, setQuery] = useState("");
  const [booking, setBooking] = useState<Deal | null>(null);
  const deals = useMemo(() => {
    const q = query.trim().toLowerCase();
    return q ? data.deals.filter((d) => d.clientName.toLowerCase().includes(q)) : data.deals;
  }, [data.deals, query]);
  const groups = useMemo(() => dealGroups(deals, data.stages, Date.now()), [deals, data.stages]);
  return (
    <>
      <input className="crm-search" type="search" placeholder="Find a deal by name" aria-label="Find a deal" value={query} onChange={(e) => setQuery(e.target.value)} />
      <CallbacksDue list={data.callbacks ?? []} />
      {groups.map((g) => (
        <section key={g.key} aria-label={g.label}>
          <h2>
            {g.label} <span className="crm-muted crm-small">{g.items.length || ""}</span>
          </h2>
          {g.items.length === 0 ? (
            <p className="crm-muted">{g.empty}</p>
          ) : (
            <ul className="crm-list">
              {g.items.map((i) => (
                <DealCard key={i.deal.id} deal={i.deal} note={g.key === "worth" ? i.note : undefined} onBook={setBooking} />
              ))}
            </ul>
          )}
        </section>
      ))}
      {deals.length === 0 && query && <p className="crm-muted">No deal matches “{query}”.</p>}
      {booking && <RebookModal deal={booking} onClose={() => setBooking(null)} />}
    </>
  );
}

export function DealsScreen() {
  const book = useBook();
  return (
    <Screen
      title="Deals"
      sub={book.status === "ready" ? `${book.data.book.dealsInProgressCount} in progress` : undefined}
      actions={
        <Link to="/new" className="kiv-button">
          Schedule a client
        </Link>
      }
    >
      <Loaded
        state={book}
        isEmpty={(d) => d.deals.length === 0}
        empty={<p>No deals yet. A deal starts when you book a client with a financial expert.</p>}
        loadingText="Loading your deals…"
      >
        {(data) => <DealLists data={data} />}
      </Loaded>
    </Screen>
  );
}
