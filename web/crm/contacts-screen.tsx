// "Everyone in your book": the whole book, searchable; new contacts and imports open as modals.
import { Link, useNavigate } from "@tanstack/react-router";
import { useDeferredValue, useMemo, useState } from "react";
import { indexClients, searchClients } from "./signals";
import type { ClientRow } from "./types";
import { Loaded, Screen } from "./ui";
import { useBook } from "./use-crm";

const PAGE = 100;

function ContactTable({ rows }: { rows: ClientRow[] }) {
  const navigate = useNavigate();
  const index = useMemo(() => indexClients(rows), [rows]);
  const [query, setQuery] = useState("");
  const deferred = useDeferredValue(query);
  const [shown, setShown] = useState(PAGE);
  const found = useMemo(() => searchClients(index, deferred), [index, deferred]);
  return (
    <>
      <input
        className="crm-search"
        type="search"
        placeholder="Search by name, phone, email or city"
        aria-label="Search your book"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setShown(PAGE);
        }}
      />
      <p className="crm-muted crm-small" aria-live="polite">
        {deferred ? `${found.length.toLocaleString("en-US")} of ${rows.length.toLocaleString("en-US")}` : `${rows.length.toLocaleString("en-US")} people`}
      </p>
      {found.length === 0 ? (
        <p className="crm-muted">Nobody in your book matches “{deferred}”.</p>
      ) : (
        <table className="crm-table" data-testid="contacts-table">
          <thead>
            <tr>
              <th>Name</th>
              <th>Phone</th>
              <th>Policy</th>
              <th>Next moment</th>
              <th>Status</th>
            </tr>
          </thead>
          <tbody>
            {found.slice(0, shown).map((c) => (
              <tr key={c.id} className="crm-link" onClick={() => void navigate({ to: "/client/$id", params: { id: c.id } })}>
                <td>
                  <Link to="/client/$id" params={{ id: c.id }} onClick={(e) => e.stopPropagation()}>
                    {c.name}
                  </Link>
                  {c.city && <div className="crm-muted crm-small">{[c.city, c.state].filter(Boolean).join(", ")}</div>}
                </td>
                <td>{c.phone ?? "—"}</td>
                <td>{c.policy ?? "—"}</td>
                <td>{c.nextMoment ?? "—"}</td>
                <td>
                  <span className={`crm-pill${c.status === "Signal open" ? " hot" : ""}`}>{c.status}</span>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {found.length > shown && (
        <div className="crm-buttons">
          <button type="button" className="kiv-button secondary" onClick={() => setShown((n) => n + PAGE * 5)}>
            Show more ({(found.length - shown).toLocaleString("en-US")} left)
          </button>
        </div>
      )}
    </>
  );
}

export function ContactsScreen() {
  const book = useBook();
  return (
    <Screen
      title="Contacts"
      sub="Everyone in your book"
      actions={
        <>
          <Link to="/contacts-import" className="kiv-button secondary">
            Import
          </Link>
          <Link to="/contact-new" className="kiv-button">
            New contact
          </Link>
        </>
      }
    >
      <Loaded
        state={book}
        isEmpty={(d) => d.clients.length === 0}
        empty={<p>Your book is empty. Add a contact or import a file to start.</p>}
        loadingText="Loading your book…"
      >
        {(data) => <ContactTable rows={data.clients} />}
      </Loaded>
    </Screen>
  );
}
