// Picking the client of a call from the agent's book, with the contacts screen's search.
import { useDeferredValue, useMemo, useState } from "react";
import { indexClients, Loaded, searchClients, useBook, type ClientIndex } from "../crm/public";
import type { ClientRow } from "../server";

/** At most this many rows are offered; a longer list asks for a narrower search. */
export const PICK_LIMIT = 8;

/** The rows offered for a query: none until something is typed, then the first few matches. */
export function pickMatches(index: ClientIndex, query: string, limit = PICK_LIMIT): { rows: ClientRow[]; more: number } {
  if (!query.trim()) return { rows: [], more: 0 };
  const found = searchClients(index, query);
  return { rows: found.slice(0, limit), more: Math.max(0, found.length - limit) };
}

function PickList({ clients, busy, onPick }: { clients: ClientRow[]; busy: boolean; onPick: (c: ClientRow) => void }) {
  const index = useMemo(() => indexClients(clients), [clients]);
  const [query, setQuery] = useState("");
  const deferred = useDeferredValue(query);
  const { rows, more } = useMemo(() => pickMatches(index, deferred), [index, deferred]);
  return (
    <div className="nt-picker">
      <input
        className="crm-search"
        type="search"
        placeholder="Search by name, phone or city"
        aria-label="Search your clients"
        value={query}
        autoFocus
        onChange={(e) => setQuery(e.target.value)}
      />
      {deferred.trim() && rows.length === 0 && <p className="kiv-notice">No clients match “{deferred.trim()}”.</p>}
      {rows.length > 0 && (
        <ul className="nt-pick-list" aria-label="Matching clients">
          {rows.map((c) => (
            <li key={c.id}>
              <button type="button" className="nt-pick" disabled={busy} onClick={() => onPick(c)} aria-label={`Pick ${c.name}`}>
                <b>{c.name}</b>
                <span className="kiv-notice">{[c.phone, [c.city, c.state].filter(Boolean).join(", ")].filter(Boolean).join(" · ")}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {more > 0 && <p className="kiv-notice">{more.toLocaleString("en-US")} more match. Type more to narrow the list.</p>}
    </div>
  );
}

/** The agent's book (the sample book in sample mode), searchable, each row a button. */
export function ClientPicker({ busy = false, onPick }: { busy?: boolean; onPick: (c: ClientRow) => void }) {
  const book = useBook();
  return (
    <Loaded
      state={book}
      isEmpty={(d) => d.clients.length === 0}
      empty={<p className="kiv-notice">Your book is empty, so there is no client to pick.</p>}
      loadingText="Loading your clients…"
    >
      {(data) => <PickList clients={data.clients} busy={busy} onPick={onPick} />}
    </Loaded>
  );
}
