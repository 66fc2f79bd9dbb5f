// A booked lead as the advisor opens it before the call: everything the setter learned, the booked
// times, calls and notes newest first, the conversations, and the actions Call, Text and Book.
import { Link } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { openNotetaker } from "./call-handover";
import { firstName } from "./deals";
import { answerRows, bookedTimes, newestFirst, openDealId, setterWords } from "./handover";
import { refresh, useLoad } from "./load";
import { useBookingOptions } from "./signal-screen";
import { formatWhen } from "./times";
import type { ClientProfile, Prospect } from "./types";
import { Loaded, Modal, Screen, SlotPicker, bookOrDrop, useAction, type PickedTime } from "./ui";
import { useCrm } from "./use-crm";

const STATUS_TEXT: Record<string, string> = {
  scheduled: "Booked",
  cancelled: "Canceled",
  no_show: "No-show",
  completed: "Done",
};

/** The setter's answers and words, and the signal that led to the booking. */
export function HandoverPanel({ profile }: { profile: ClientProfile }) {
  const h = profile.handover;
  const rows = answerRows(h?.details);
  const words = setterWords(h?.details);
  const headline = h?.signalHeadline ?? profile.deals.find((d) => d.signalHeadline)?.signalHeadline ?? null;
  return (
    <section className="crm-panel" aria-label="What the setter learned">
      <h2>What the setter learned</h2>
      {headline && (
        <p>
          <span className="crm-muted">The signal: </span>
          {headline}
        </p>
      )}
      {!h && <p className="crm-muted">No answers were kept for this booking.</p>}
      {rows.length > 0 && (
        <dl className="crm-dl" data-testid="handover-answers">
          {rows.map((r) => (
            <div key={r.key} style={{ display: "contents" }}>
              <dt>{r.question}</dt>
              <dd>{r.answer}</dd>
            </div>
          ))}
        </dl>
      )}
      {words.why && (
        <>
          <h3>Why this is a good set</h3>
          <p className="crm-quote">{words.why}</p>
        </>
      )}
      {words.notes && (
        <>
          <h3>The setter&apos;s notes</h3>
          <p className="crm-quote">{words.notes}</p>
        </>
      )}
      {h && <p className="crm-muted crm-small">Handed over {formatWhen(h.bookedAt)}</p>}
    </section>
  );
}

/** Booked times, calls and notes, and conversations of one client. */
export function HistoryPanels({ profile }: { profile: ClientProfile }) {
  const times = bookedTimes(profile.meetings ?? [], Date.now());
  const notes = newestFirst(profile.notes);
  const threads = newestFirst((profile.threads ?? []).map((t) => ({ ...t, at: t.updatedAt })));
  return (
    <>
      <h2>Booked times</h2>
      {times.coming.length + times.past.length === 0 ? (
        <p className="crm-muted">No time booked yet.</p>
      ) : (
        <ul className="crm-list" aria-label="Booked times">
          {[...times.coming, ...times.past].map((t) => (
            <li key={t.id} className="crm-card">
              <div className="crm-main">
                <div className="crm-title">{formatWhen(t.at)}</div>
                <div className="crm-line">{t.title ?? "Call"}</div>
              </div>
              <span className={`crm-pill${t.status === "scheduled" ? " ok" : ""}`}>{STATUS_TEXT[t.status] ?? t.status}</span>
            </li>
          ))}
        </ul>
      )}
      <h2>Calls and notes</h2>
      {notes.length === 0 ? (
        <p className="crm-muted">No call notes yet.</p>
      ) : (
        <ul className="crm-list" aria-label="Calls and notes">
          {notes.map((n) => (
            <li key={n.id} className="crm-card">
              <div className="crm-main">
                <div className="crm-line">{formatWhen(n.at)}</div>
                <div>{n.text}</div>
              </div>
            </li>
          ))}
        </ul>
      )}
      <h2>Messages</h2>
      {threads.length === 0 ? (
        <p className="crm-muted">No texts or emails yet.</p>
      ) : (
        <ul className="crm-list" aria-label="Messages">
          {threads.map((t) => (
            <li key={t.id}>
              <Link
                to="/thread/$id"
                params={{ id: t.kind === "sms" ? profile.client.id : t.id }}
                search={t.kind === "sms" ? { kind: "sms" } : {}}
                className="crm-card"
              >
                <div className="crm-main">
                  <div className="crm-title">
                    {t.kind === "sms" ? "Texts" : "Email"} {t.unread && <span className="crm-pill hot">New</span>}
                  </div>
                  <div className="crm-line">{t.last}</div>
                </div>
                <div className="crm-side">{formatWhen(t.updatedAt)}</div>
              </Link>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function BookModal({ profile, onClose }: { profile: ClientProfile; onClose: () => void }) {
  const crm = useCrm();
  const options = useBookingOptions();
  const [picked, setPicked] = useState<PickedTime | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const deal = openDealId(profile);
  const action = useAction(async (p: PickedTime) => {
    await bookOrDrop(
      () => (deal ? crm.rebook(deal, p.expertId, p.slot) : crm.book({ clientId: profile.client.id, expertId: p.expertId, slot: p.slot })),
      () => setPicked(null),
    );
    setDone(`Booked ${profile.client.name} for ${formatWhen(p.at)}.`);
    refresh("lead:");
    refresh("profile:");
    refresh("booking");
  });
  return (
    <Modal title={`Book a call with ${firstName(profile.client.name)}`} onClose={onClose}>
      {done ? (
        <p className="crm-success" role="status">
          {done}
        </p>
      ) : (
        <Loaded state={options} loadingText="Loading open times…">
          {(data) => <SlotPicker experts={data.experts} value={picked} onChange={setPicked} clientState={profile.client.state} />}
        </Loaded>
      )}
      {action.error && (
        <p className="kiv-error" role="alert">
          {action.error}
        </p>
      )}
      <div className="crm-buttons">
        {!done && (
          <button type="button" className="kiv-button" disabled={!picked || action.busy} onClick={() => picked && void action.run(picked)}>
            {picked ? `Book ${formatWhen(picked.at)}` : "Pick a time"}
          </button>
        )}
        <button type="button" className="kiv-button secondary" onClick={onClose}>
          {done ? "Close" : "Cancel"}
        </button>
      </div>
    </Modal>
  );
}

/** Call, Text and Book for one client, and the way to the full profile. */
export function ClientActions({
  profile,
  withProfileLink,
  callReady,
}: {
  profile: ClientProfile;
  withProfileLink?: boolean;
  callReady?: boolean;
}) {
  const [booking, setBooking] = useState(false);
  const call = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (callReady) call.current?.focus();
  }, [callReady]);
  const c = profile.client;
  return (
    <>
      {withProfileLink && (
        <Link to="/kiv-advisor-client" search={{ id: c.id }} className="kiv-button secondary">
          Client profile
        </Link>
      )}
      <Link to="/thread/$id" params={{ id: c.id }} search={{ kind: "sms" }} className="kiv-button secondary">
        Text
      </Link>
      <button type="button" className="kiv-button secondary" onClick={() => setBooking(true)}>
        Book
      </button>
      <button ref={call} type="button" className="kiv-button" data-ready={callReady || undefined} onClick={() => openNotetaker({ clientId: c.id })}>
        Call {firstName(c.name)}
      </button>
      {booking && <BookModal profile={profile} onClose={() => setBooking(false)} />}
    </>
  );
}

function ContactPanel({ lead }: { lead: Prospect }) {
  return (
    <div className="crm-panel">
      <dl className="crm-dl">
        <dt>Phone</dt>
        <dd>{lead.phone ?? "—"}</dd>
        <dt>Email</dt>
        <dd>{lead.email ?? "—"}</dd>
        <dt>Where</dt>
        <dd>{[lead.city, lead.state].filter(Boolean).join(", ") || "—"}</dd>
        <dt>Added</dt>
        <dd>{formatWhen(lead.created_at)}</dd>
      </dl>
    </div>
  );
}

export function LeadScreen({ id, callReady = false }: { id: string; callReady?: boolean }) {
  const crm = useCrm();
  const lead = useLoad<Prospect | null>(`lead:${id}`, () => crm.prospect(id));
  const profile = useLoad<ClientProfile | null>(`lead:${id}:profile`, () => crm.leadProfile(id));
  const name = lead.status === "ready" && lead.data ? [lead.data.first_name, lead.data.last_name].filter(Boolean).join(" ") : "Lead";
  const p = profile.status === "ready" ? profile.data : null;
  return (
    <Screen
      title={name}
      actions={
        <>
          <Link to="/my-leads" className="kiv-button secondary">
            All leads
          </Link>
          {p && <ClientActions profile={p} withProfileLink callReady={callReady} />}
        </>
      }
    >
      <Loaded state={lead} isEmpty={(l) => !l} empty={<p>This lead is not in your workspace.</p>} loadingText="Loading the lead…">
        {(l) => (
          <div className="crm-two">
            <div>
              <ContactPanel lead={l!} />
              <div style={{ height: 16 }} />
              <Loaded state={profile} loadingText="Loading what the setter learned…">
                {(pr) =>
                  pr ? <HandoverPanel profile={pr} /> : <p className="crm-muted">This lead was not booked from your book, so there is no hand-over.</p>
                }
              </Loaded>
            </div>
            <div>{p && <HistoryPanels profile={p} />}</div>
          </div>
        )}
      </Loaded>
    </Screen>
  );
}
