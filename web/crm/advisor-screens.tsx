// The advisor's screens: today, leads, the calendar of the next two weeks, e-mail threads,
// notifications (texts and e-mails together), and the assistant.
import { Link } from "@tanstack/react-router";
import { useDeferredValue, useEffect, useRef, useState } from "react";
import { ASSISTANT_QUESTIONS } from "./assistant";
import { refresh, useLoad, type LoadState } from "./load";
import { inboxEntries, type InboxEntry } from "./texting";
import { agentZone, formatDay, formatTime, formatWhen } from "./times";
import { daysFrom, groupByDay } from "./zone-days";
import type { Activity, Conversation, DayCall, Meeting, Prospect, Thread, ThreadSummary } from "./types";
import { Loaded, Screen, useAction } from "./ui";
import { useCrm } from "./use-crm";

function CallRow({ call, withOutcome }: { call: DayCall; withOutcome?: boolean }) {
  const crm = useCrm();
  const outcome = useAction(async (stage: "first_call_done" | "no_show") => {
    await crm.setStage(call.dealId!, stage);
    refresh("activity");
    refresh("book:");
  });
  return (
    <li className="crm-card">
      <div className="crm-main">
        <div className="crm-title">
          <Link to="/lead/$id" params={{ id: call.prospectId }}>
            {call.clientName}
          </Link>
        </div>
        <div className="crm-line">
          {formatWhen(call.at)}
          {call.phone ? ` · ${call.phone}` : ""}
          {call.clientId && (
            <>
              {" · "}
              <Link to="/kiv-advisor-client" search={{ id: call.clientId }}>
                Client profile
              </Link>
            </>
          )}
        </div>
        {outcome.error && <p className="kiv-error crm-small">{outcome.error}</p>}
      </div>
      {withOutcome && call.dealId && (
        <div style={{ display: "flex", gap: 8 }}>
          <button type="button" className="kiv-button secondary" disabled={outcome.busy} onClick={() => void outcome.run("first_call_done")}>
            Call done
          </button>
          <button type="button" className="kiv-button secondary" disabled={outcome.busy} onClick={() => void outcome.run("no_show")}>
            No-show
          </button>
        </div>
      )}
    </li>
  );
}

export function TodayScreen() {
  const crm = useCrm();
  const activity = useLoad<Activity>("activity", () => crm.activity());
  return (
    <Screen title="Today" sub={formatDay(new Date().toISOString(), agentZone())}>
      <Loaded state={activity} loadingText="Loading your day…">
        {(a) => (
          <>
            <h2>Booked calls</h2>
            {a.today.length === 0 ? (
              <p className="crm-muted">No calls are booked for today.</p>
            ) : (
              <ul className="crm-list">
                {a.today.map((c) => (
                  <CallRow key={c.id} call={c} />
                ))}
              </ul>
            )}
            <h2>Waiting on an outcome</h2>
            {a.waiting.length === 0 ? (
              <p className="crm-muted">Every past call has its outcome.</p>
            ) : (
              <ul className="crm-list">
                {a.waiting.map((c) => (
                  <CallRow key={c.id} call={c} withOutcome />
                ))}
              </ul>
            )}
          </>
        )}
      </Loaded>
    </Screen>
  );
}

export function LeadsScreen() {
  const crm = useCrm();
  const [query, setQuery] = useState("");
  const q = useDeferredValue(query.trim());
  const leads = useLoad<Prospect[]>(`leads:${q}`, () => crm.prospects(q));
  return (
    <Screen title="Leads">
      <input className="crm-search" type="search" placeholder="Search by name, phone or city" aria-label="Search leads" value={query} onChange={(e) => setQuery(e.target.value)} />
      <div style={{ height: 12 }} />
      <Loaded
        state={leads}
        isEmpty={(l) => l.length === 0}
        empty={<p>{q ? `No lead matches “${q}”.` : "No leads yet. Leads appear here when a setter books someone with you."}</p>}
        loadingText="Loading your leads…"
      >
        {(list) => (
          <ul className="crm-list">
            {list.map((p) => (
              <li key={p.id}>
                <Link to="/lead/$id" params={{ id: p.id }} className="crm-card">
                  <div className="crm-main">
                    <div className="crm-title">{[p.first_name, p.last_name].filter(Boolean).join(" ") || "Unnamed lead"}</div>
                    <div className="crm-line">{[p.phone, [p.city, p.state].filter(Boolean).join(", ")].filter(Boolean).join(" · ")}</div>
                  </div>
                  <div className="crm-side">{p.next_meeting_at ? `Next call ${formatWhen(p.next_meeting_at)}` : ""}</div>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </Loaded>
    </Screen>
  );
}

export function CalendarScreen() {
  const crm = useCrm();
  const zone = agentZone();
  // Fourteen of the agent's own days, today first: each day's bounds come from the zone, so a
  // call just after midnight sits under the day it happens on.
  const [days] = useState(() => daysFrom(Date.now(), zone, 14));
  const range = { from: new Date(days[0].from).toISOString(), to: new Date(days[days.length - 1].to).toISOString() };
  const meetings = useLoad<Meeting[]>(`calendar:${range.from}`, () => crm.meetings(range.from, range.to));
  return (
    <Screen title="Calendar" sub="Booked calls for the next two weeks">
      <Loaded state={meetings} isEmpty={(m) => m.length === 0} empty={<p>Nothing is booked for the next two weeks.</p>} loadingText="Loading your calendar…">
        {(list) => {
          const grouped = groupByDay(list, (m) => Date.parse(m.meeting_at), days);
          return grouped.map((d) => (
            <section key={d.day.key} className="crm-day">
              <h3>{formatDay(d.items[0].meeting_at, zone)}</h3>
              <ul className="crm-list">
                {d.items.map((m) => (
                  <li key={m.id}>
                    <Link to="/lead/$id" params={{ id: m.prospect_id }} className="crm-card" data-testid="meeting">
                      <div className="crm-side" style={{ textAlign: "left", minWidth: 80 }}>
                        {formatTime(m.meeting_at, zone)}
                      </div>
                      <div className="crm-main">
                        <div className="crm-title">
                          {[m.prospects?.first_name, m.prospects?.last_name].filter(Boolean).join(" ") || m.title || "Call"}
                        </div>
                        <div className="crm-line">
                          {m.duration_minutes ?? 45} minutes{m.meeting_type ? ` · ${m.meeting_type}` : ""}
                          {m.notes ? ` · ${m.notes}` : ""}
                        </div>
                      </div>
                    </Link>
                  </li>
                ))}
              </ul>
            </section>
          ));
        }}
      </Loaded>
    </Screen>
  );
}

function InboxList({ entries }: { entries: InboxEntry[] }) {
  return (
    <ul className="crm-list" aria-label="Conversations">
      {entries.map((t) => (
        <li key={t.key}>
          <Link to="/thread/$id" params={{ id: t.to.id }} search={t.to.sms ? { kind: "sms" } : {}} className="crm-card" data-testid="conversation">
            <div className="crm-main">
              <div className="crm-title">
                {t.withName} {t.unread && <span className="crm-pill hot">New</span>}
              </div>
              <div className="crm-line">
                {t.kind === "email" ? `${t.subject ?? "Email"}: ` : "Text: "}
                {t.last}
              </div>
            </div>
            <div className="crm-side">{formatWhen(t.updatedAt)}</div>
          </Link>
        </li>
      ))}
    </ul>
  );
}

export function NotificationsScreen() {
  const crm = useCrm();
  const texts = useLoad<Conversation[]>("conversations", () => crm.conversations());
  const inbox = useLoad<ThreadSummary[]>("inbox", () => crm.inbox());
  const both =
    texts.status === "failed" ? texts : inbox.status === "failed" ? inbox : texts.status === "ready" && inbox.status === "ready"
      ? { status: "ready" as const, data: inboxEntries(texts.data, inbox.data), refreshing: false }
      : { status: "loading" as const };
  const state = { ...both, reload: () => (texts.reload(), inbox.reload()) } as LoadState<InboxEntry[]> & { reload: () => void };
  return (
    <Screen title="Notifications" sub="Texts and emails from your leads">
      <Loaded state={state} isEmpty={(l) => l.length === 0} empty={<p>Nothing new. Replies from leads show up here.</p>} loadingText="Loading…">
        {(list) => <InboxList entries={list} />}
      </Loaded>
    </Screen>
  );
}

export function ThreadScreen({ id }: { id: string }) {
  const crm = useCrm();
  const thread = useLoad<Thread>(`thread:${id}`, () => crm.thread(id));
  return (
    <Screen
      title={thread.status === "ready" ? thread.data.withName : "Conversation"}
      sub={thread.status === "ready" ? (thread.data.subject ?? (thread.data.kind === "sms" ? "Text messages" : "Email")) : undefined}
      actions={<Link to="/notifications" className="kiv-button secondary">All messages</Link>}
    >
      <Loaded state={thread} loadingText="Loading the conversation…">
        {(t) => (
          <div className="crm-chat">
            {t.messages.map((m, i) => (
              <div key={i} className={`crm-bubble ${m.from}`}>
                {m.text}
                <div className="crm-small" style={{ opacity: 0.7, marginTop: 4 }}>
                  {formatWhen(m.at)}
                </div>
              </div>
            ))}
          </div>
        )}
      </Loaded>
    </Screen>
  );
}

interface Turn {
  from: "us" | "them";
  text: string;
  clients?: { id: string; name: string }[];
}

export function AssistantScreen() {
  const crm = useCrm();
  const [turns, setTurns] = useState<Turn[]>([]);
  const [text, setText] = useState("");
  const end = useRef<HTMLDivElement>(null);
  const ask = useAction(async (q: string) => {
    setTurns((t) => [...t, { from: "us", text: q }]);
    setText("");
    const r = await crm.ask(q);
    setTurns((t) => [...t, { from: "them", text: r.reply, clients: r.clients }]);
  });
  useEffect(() => {
    // Scrolling may answer with a promise; an effect must give back nothing but a cleanup.
    void end.current?.scrollIntoView?.({ block: "end" });
  }, [turns]);
  const send = (q: string) => q.trim() && !ask.busy && void ask.run(q.trim());
  return (
    <Screen title="Assistant" sub="Ask about your book and your calendar. Answers come from your workspace's own data.">
      <div className="crm-chat" aria-live="polite">
        {turns.length === 0 && (
          <div className="crm-choices">
            {ASSISTANT_QUESTIONS.map((q) => (
              <button key={q} type="button" onClick={() => send(q)}>
                {q}
              </button>
            ))}
          </div>
        )}
        {turns.map((t, i) => (
          <div key={i} className={`crm-bubble ${t.from}`}>
            {t.text}
            {t.clients && t.clients.length > 0 && (
              <div className="crm-choices" style={{ marginTop: 8 }}>
                {t.clients.map((c) => (
                  <Link key={c.id} to="/kiv-advisor-client" search={{ id: c.id }} className="crm-small">
                    Open {c.name}
                  </Link>
                ))}
              </div>
            )}
          </div>
        ))}
        {ask.busy && <div className="crm-bubble them crm-muted">Thinking…</div>}
        {ask.error && (
          <p className="kiv-error" role="alert">
            {ask.error}
          </p>
        )}
        <div ref={end} />
      </div>
      <form
        className="crm-chat-input"
        onSubmit={(e) => {
          e.preventDefault();
          send(text);
        }}
      >
        <input aria-label="Your question" placeholder="Who is closest to booking?" value={text} maxLength={2000} onChange={(e) => setText(e.target.value)} />
        <button type="submit" className="kiv-button" disabled={!text.trim() || ask.busy}>
          Ask
        </button>
      </form>
    </Screen>
  );
}
