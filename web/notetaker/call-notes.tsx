// Call notes: "Recent", "Cut off" and "Archived" from the server, plus what this PC still holds.
import { useNavigate } from "@tanstack/react-router";
import { useCallback, useEffect, useState } from "react";
import type { JournalEntry } from "../bridge";
import type { NoteItem } from "./api";
import { useNotetakerEnv } from "./env";
import { readPending, type PendingNote } from "./pending";
import { CUT_OFF_TAG, fileFromJournal, heldCalls } from "./recovery";
import { resendPending } from "./save";
import { listUnfiled, type UnfiledCall } from "./unfiled";
import "./notetaker.css";

type View = "default" | "cut_off" | "archived";

const VIEWS: { id: View; label: string; empty: [string, string] }[] = [
  { id: "default", label: "Recent", empty: ["No call notes yet", "Notes from your calls show here once they are saved."] },
  { id: "cut_off", label: "Cut off", empty: ["No cut-off calls", "A call that stops without Stop is saved by itself and shows here."] },
  { id: "archived", label: "Archived", empty: ["Nothing archived", "Archive hides a note. You can restore it here any time."] },
];

function when(iso: string | null | undefined): string {
  if (!iso) return "";
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function CallNotesScreen() {
  const env = useNotetakerEnv();
  const navigate = useNavigate();
  const [view, setView] = useState<View>("default");
  const [items, setItems] = useState<NoteItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [held, setHeld] = useState<JournalEntry[]>([]);
  const [pending, setPending] = useState<PendingNote[]>([]);
  const [unfiled, setUnfiled] = useState<UnfiledCall[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [rowError, setRowError] = useState<Record<string, string>>({});

  const load = useCallback(async () => {
    setError(null);
    setItems(null);
    setPending(readPending(env.userId));
    void listUnfiled(env.api, env.userId).then(setUnfiled);
    void heldCalls(env.userId).then(setHeld);
    try {
      const r = await env.api.sessions(view);
      setItems(Array.isArray(r.items) ? r.items : []);
    } catch {
      setError("Could not load your call notes.");
      setItems([]);
    }
  }, [env.api, env.userId, view]);

  useEffect(() => {
    void load();
  }, [load]);

  const act = async (item: NoteItem, what: "archive" | "restore") => {
    setBusy(item.session_id);
    try {
      await (what === "archive" ? env.api.archive(item.session_id, "") : env.api.restore(item.session_id, ""));
      setRowError((e) => ({ ...e, [item.session_id]: "" }));
      await load();
    } catch {
      setRowError((e) => ({ ...e, [item.session_id]: what === "archive" ? "Could not archive the note." : "Could not restore the note." }));
    } finally {
      setBusy(null);
    }
  };

  const addRest = async (entry: JournalEntry) => {
    setBusy(entry.sessionId);
    const ok = await fileFromJournal(env.api, env.userId, entry);
    setBusy(null);
    if (!ok) setRowError((e) => ({ ...e, [entry.sessionId]: "That did not go through. It is still saved on this PC. Try again." }));
    await load();
  };

  const current = VIEWS.find((v) => v.id === view)!;
  const heldById = new Map(held.map((h) => [h.sessionId, h]));
  const unsent = pending.filter((p) => !p.ended);

  return (
    <main className="kiv-screen nt-notes-screen">
      <h1>Call notes</h1>
      <nav className="kiv-tabs nt-views" aria-label="Call note views">
        {VIEWS.map((v) => (
          <button key={v.id} type="button" className={`kiv-tab${v.id === view ? " active" : ""}`} aria-pressed={v.id === view} onClick={() => setView(v.id)}>
            {v.label}
          </button>
        ))}
      </nav>
      {unsent.length > 0 && (
        <section className="nt-card">
          <h2>Waiting to save</h2>
          <p className="kiv-notice">
            {unsent.length === 1 ? "1 note is" : `${unsent.length} notes are`} kept on this PC until the server takes {unsent.length === 1 ? "it" : "them"}.
          </p>
          <button type="button" className="kiv-button secondary" onClick={() => void resendPending(env.api, env.userId, true).then(load)}>
            Save now
          </button>
        </section>
      )}
      {view === "default" && unfiled.length > 0 && (
        <section className="nt-card" aria-label="Unfiled notes">
          <h2>Unfiled notes on this PC</h2>
          <p className="kiv-notice">Pick who each call was with to put its notes on the client's page.</p>
          <ul className="nt-list">
            {unfiled.map((u) => (
              <li key={u.id} data-unfiled={u.id}>
                <b>Unfiled call</b> <span className="kiv-notice">{u.at ? new Date(u.at).toLocaleString() : ""}</span>
                <p>{u.summary}</p>
                <button type="button" className="kiv-button secondary" onClick={() => void navigate({ to: "/notetaker", search: { file: u.id } })}>
                  Pick the client
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {error && <p className="kiv-error">{error}</p>}
      {items === null && <p className="kiv-notice">Loading…</p>}
      {items && items.length === 0 && !error && (
        <section className="nt-empty">
          <h2>{current.empty[0]}</h2>
          <p className="kiv-notice">{current.empty[1]}</p>
        </section>
      )}
      {items && items.length > 0 && (
        <ul className="nt-list" aria-label={current.label}>
          {items.map((item) => {
            const h = heldById.get(item.session_id);
            const journalHasMore = !!h && ((h.lines?.length ?? 0) > 0 || (h.unacked?.length ?? 0) > 0);
            return (
              <li key={item.session_id} className="nt-card nt-item" data-session={item.session_id}>
                <div className="nt-item-head">
                  <b>{item.client_name || "Unfiled call"}</b>
                  <span className="kiv-notice">{when(item.ended_at ?? item.cut_off_at ?? item.started_at)}</span>
                  {item.outcome && <span className="nt-tag">{item.outcome}</span>}
                  {h && <span className="nt-tag">{CUT_OFF_TAG}</span>}
                </div>
                {item.summary && <p>{item.summary}</p>}
                {item.notes && (
                  <details>
                    <summary>Notes</summary>
                    <pre className="nt-notes">{item.notes}</pre>
                  </details>
                )}
                {rowError[item.session_id] && <p className="kiv-error">{rowError[item.session_id]}</p>}
                <div className="kiv-row">
                  {h && item.can_resume && (
                    <button type="button" className="kiv-button" onClick={() => void navigate({ to: "/notetaker", search: { resume: item.session_id } })}>
                      Resume
                    </button>
                  )}
                  {h && journalHasMore && (
                    <button type="button" className="kiv-button secondary" disabled={busy === item.session_id} onClick={() => void addRest(h)}>
                      Add the rest
                    </button>
                  )}
                  {item.state !== "archived" && item.state !== "active" && (
                    <button type="button" className="kiv-button link" disabled={busy === item.session_id} onClick={() => void act(item, "archive")}>
                      Archive
                    </button>
                  )}
                  {item.state === "archived" && (
                    <button type="button" className="kiv-button link" disabled={busy === item.session_id} onClick={() => void act(item, "restore")}>
                      Restore
                    </button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </main>
  );
}
