// A client's page: contact details, the next dated moment, what they are helped with, open signals
// and deals. The advisor sees the same page without the setter's actions.
import { Link } from "@tanstack/react-router";
import { openNotetaker } from "./call-handover";
import { dealStory, firstName } from "./deals";
import { ClientActions, HandoverPanel } from "./lead-screen";
import { useLoad } from "./load";
import { windowLine } from "./signals";
import { formatWhen } from "./times";
import { newestFirst, noteMeta } from "./client-notes";
import type { ClientProfile } from "./types";
import { Loaded, Screen } from "./ui";
import { useBook, useCrm } from "./use-crm";

export function ClientScreen({ id, advisor = false }: { id: string; advisor?: boolean }) {
  const crm = useCrm();
  const profile = useLoad<ClientProfile>(id ? `profile:${id}` : null, () => crm.profile(id));
  const c = profile.status === "ready" ? profile.data.client : null;
  // A signal set aside with "call later" waits among the book's call-backs until its day.
  const book = useBook();
  const callbacks = !advisor && book.status === "ready" ? (book.data.callbacks ?? []).filter((cb) => cb.clientId === id) : [];
  return (
    <Screen
      title={c?.name ?? "Client"}
      sub={c ? [c.city, c.state].filter(Boolean).join(", ") || undefined : undefined}
      actions={
        c && !advisor ? (
          <>
            <Link to="/contact-edit" search={{ id: c.id }} className="kiv-button secondary">
              Edit
            </Link>
            <Link to="/new" search={{ clientId: c.id }} className="kiv-button secondary">
              Schedule
            </Link>
            <button type="button" className="kiv-button" onClick={() => openNotetaker({ clientId: c.id })}>
              Call {firstName(c.name)}
            </button>
          </>
        ) : c && advisor && profile.status === "ready" ? (
          <ClientActions profile={profile.data} />
        ) : undefined
      }
    >
      <Loaded state={profile} loadingText="Loading the client…">
        {(p) => (
          <div className="crm-two">
            <div>
              <div className="crm-panel">
                <dl className="crm-dl">
                  <dt>Phone</dt>
                  <dd>{p.client.phone ?? "—"}</dd>
                  <dt>Email</dt>
                  <dd>{p.client.email ?? "—"}</dd>
                  <dt>Next moment</dt>
                  <dd>{p.client.nextMoment ?? "Nothing dated yet"}</dd>
                  <dt>Helped with</dt>
                  <dd>{p.client.helpedWith ?? "—"}</dd>
                  <dt>Policy</dt>
                  <dd>{p.client.policy ?? "—"}</dd>
                  {p.client.birthDate && (
                    <>
                      <dt>Birth date</dt>
                      <dd>{p.client.birthDate}</dd>
                    </>
                  )}
                  {p.client.money && (
                    <>
                      <dt>Money</dt>
                      <dd>{p.client.money}</dd>
                    </>
                  )}
                </dl>
              </div>
              {advisor && (
                <>
                  <div style={{ height: 16 }} />
                  <HandoverPanel profile={p} />
                </>
              )}
              <h2>Signals</h2>
              {callbacks.map((cb) => (
                <p key={cb.signalId} className="crm-panel" data-testid="client-callback">
                  <b>Call back {formatWhen(cb.followUpAt)}</b>: {cb.headline}
                </p>
              ))}
              {p.signals.length === 0 && callbacks.length > 0 ? null : p.signals.length === 0 ? (
                <p className="crm-muted">No open signal. Kiv keeps watching the dates in this file.</p>
              ) : (
                <ul className="crm-list">
                  {p.signals.map((s) => (
                    <li key={s.id}>
                      <Link to="/signal/$id" params={{ id: s.id }} className="crm-card">
                        <div className="crm-main">
                          <div className="crm-title">{s.headline}</div>
                          <div className="crm-line">{s.worth}</div>
                        </div>
                        <span className="crm-pill">{windowLine(s)}</span>
                      </Link>
                    </li>
                  ))}
                </ul>
              )}
            </div>
            <div>
              <h2 style={{ marginTop: 0 }}>Deals</h2>
              {p.deals.length === 0 ? (
                <p className="crm-muted">No deal yet.</p>
              ) : (
                <ul className="crm-list">
                  {p.deals.map((d) => {
                    const story = dealStory(d, (iso) => formatWhen(iso));
                    return (
                      <li key={d.id} className="crm-card">
                        <div className="crm-main">
                          <div className="crm-title">{d.closerName ?? "Deal"}</div>
                          <div className="crm-line">{story.where}</div>
                        </div>
                      </li>
                    );
                  })}
                </ul>
              )}
              <h2>Notes</h2>
              {p.notes.length === 0 ? (
                <p className="crm-muted">No call notes yet.</p>
              ) : (
                <ul className="crm-list" aria-label="Call notes">
                  {newestFirst(p.notes).map((n) => (
                    <li key={n.id} className="crm-card" data-note={n.id}>
                      <div className="crm-main">
                        <div className="crm-line">{noteMeta(n, formatWhen)}</div>
                        {n.summary && <div className="crm-title">{n.summary}</div>}
                        <div className="crm-note-text">{n.text}</div>
                      </div>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          </div>
        )}
      </Loaded>
    </Screen>
  );
}
