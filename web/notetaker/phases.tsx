// One small component per phase of the note-taker screen (the live call has its own view). They
// draw and call back; the screen decides.
import { IN_SHELL, macOpenSettings, type Blocked } from "../bridge";
import type { ClientRow } from "../server";
import { cantText } from "./cant-text";
import { ClientPicker } from "./client-picker";
import { NOTICE_TEXT } from "./notice";
import { OUTCOMES } from "./save";
import type { Started } from "./start-session";
import { firstName } from "./text";
import type { UnfiledCall } from "./unfiled";

export function WhoCard({ onPick, onWithout }: { onPick: (c: ClientRow) => void; onWithout: () => void }) {
  return (
    <section className="nt-card">
      <h2>Who is this call with?</h2>
      <p className="kiv-notice">Start a call from a client or signal to file the notes on their record, or start now and pick the client when you save.</p>
      <ClientPicker onPick={onPick} />
      <div className="kiv-row">
        <button type="button" className="kiv-button" onClick={onWithout}>
          Start without a client
        </button>
      </div>
    </section>
  );
}

export function StartingCard() {
  return (
    <section className="nt-card" aria-busy="true">
      <h2>Starting</h2>
      <p className="kiv-notice">Getting the call ready…</p>
    </section>
  );
}

export function CantCard({ kind, detail, onRetry }: { kind: Blocked | "model"; detail: string; onRetry: () => void }) {
  const text = cantText(kind, detail);
  return (
    <section className="nt-card nt-cant">
      <h2>{text.title}</h2>
      <p>{text.body}</p>
      <div className="kiv-row">
        {text.pane && (
          <button type="button" className="kiv-button secondary" onClick={() => void macOpenSettings(text.pane!)}>
            Open Settings
          </button>
        )}
        {IN_SHELL && (
          <button type="button" className="kiv-button" onClick={onRetry}>
            Start listening
          </button>
        )}
      </div>
    </section>
  );
}

export function StartErrorCard({ message, onRetry }: { message: string | null; onRetry: () => void }) {
  return (
    <section className="nt-card">
      <h2>The call did not start</h2>
      <p className="kiv-error">{message}</p>
      <div className="kiv-row">
        <button type="button" className="kiv-button" onClick={onRetry}>
          Try again
        </button>
      </div>
    </section>
  );
}

export function FollowerCard() {
  return (
    <section className="nt-card">
      <h2>Running on your other device</h2>
      <p>Your other device is taking notes for this client. This screen is not taking notes for this call.</p>
    </section>
  );
}

export function JoinedCard() {
  return (
    <section className="nt-card">
      <h2>Already taking notes</h2>
      <p>Another note-taker on this PC is already taking notes for a call. Stop that call before starting another.</p>
    </section>
  );
}

export function NoticeCard({
  started,
  clientName,
  rule,
  onConfirm,
}: {
  started: Started;
  clientName: string | null;
  rule: { spoken: boolean; stateLine: string | null };
  onConfirm: () => void;
}) {
  return (
    <section className="nt-card nt-notice">
      {rule.spoken ? (
        <>
          <h2>Read this to {firstName(clientName)} before you start</h2>
          {rule.stateLine && <p className="kiv-notice">{rule.stateLine}</p>}
        </>
      ) : (
        <h2>Recording notice</h2>
      )}
      <blockquote className="nt-quote">{started.server?.notice_text || NOTICE_TEXT}</blockquote>
      {started.sample && <p className="kiv-notice" data-testid="sample-call">This is a sample call: it runs on this PC only and nothing is saved or sent.</p>}
      {started.local && !started.sample && <p className="kiv-notice">The notes server cannot be reached, so this call is kept on this PC and saved once it answers.</p>}
      <div className="kiv-row">
        <button type="button" className="kiv-button" onClick={onConfirm}>
          {rule.spoken ? "I said it. Start notes" : clientName ? "They know. Start notes" : "Start notes"}
        </button>
      </div>
    </section>
  );
}

/** For a call stopped earlier and offered again: the line that says so, and the way to put it off. */
export interface Offer {
  offered: boolean;
  onLater: () => void;
}

function OfferedLine({ offered }: { offered: boolean }) {
  if (!offered) return null;
  return (
    <p className="kiv-notice" role="status">
      These notes from an earlier call are kept on this PC. Answer this to save them.
    </p>
  );
}

function LaterButton({ offered, onLater }: Offer) {
  if (!offered) return null;
  return (
    <button type="button" className="kiv-button link" onClick={onLater}>
      Later: start a new call
    </button>
  );
}

export function ClientQuestion({ offer, onPick, onKeep }: { offer: Offer; onPick: (c: ClientRow) => void; onKeep: () => void }) {
  return (
    <section className="nt-card">
      <h2>Who was this call with?</h2>
      <OfferedLine offered={offer.offered} />
      <p className="kiv-notice">This call has no client yet. Pick the client to save the notes on their record, or keep the note in Unfiled notes and file it from there.</p>
      <ClientPicker onPick={onPick} />
      <div className="kiv-row">
        <button type="button" className="kiv-button" onClick={onKeep}>
          Keep in Unfiled notes
        </button>
        <LaterButton {...offer} />
      </div>
    </section>
  );
}

export function OutcomeQuestion({ offer, onOutcome }: { offer: Offer; onOutcome: (outcome: string | null) => void }) {
  return (
    <section className="nt-card">
      <h2>How did the call go?</h2>
      <OfferedLine offered={offer.offered} />
      <div className="kiv-row nt-outcomes">
        {OUTCOMES.map((o) => (
          <button key={o} type="button" className="kiv-button secondary" onClick={() => onOutcome(o)}>
            {o}
          </button>
        ))}
      </div>
      <button type="button" className="kiv-button link" onClick={() => onOutcome(null)}>
        Save without an outcome
      </button>
      <LaterButton {...offer} />
    </section>
  );
}

export function FileCard({ call, message, onPick }: { call: UnfiledCall | null; message: string | null; onPick: (c: ClientRow) => void }) {
  return (
    <section className="nt-card">
      <h2>Who was this call with?</h2>
      {call ? (
        <>
          <p>{call.summary || "A call without a client."}</p>
          <ClientPicker onPick={onPick} />
        </>
      ) : (
        <p className="kiv-notice">{message ?? "Loading the call…"}</p>
      )}
    </section>
  );
}

export function SavingCard() {
  return (
    <section className="nt-card" aria-busy="true">
      <h2>Saving the notes</h2>
    </section>
  );
}

export function SavedCard({
  saved,
  sample,
  message,
  preview,
  onRetry,
  onCallNotes,
  onNewCall,
}: {
  saved: boolean;
  sample: boolean;
  message: string | null;
  preview: { summary: string; notes: string } | null;
  onRetry?: () => void;
  onCallNotes: () => void;
  onNewCall?: () => void;
}) {
  return (
    <section className="nt-card nt-saved">
      <h2>{saved ? "Notes saved" : sample ? "Not saved: this is the sample" : "Not saved yet"}</h2>
      <p className={saved ? "" : "kiv-error"} data-testid="save-message">{message}</p>
      {preview && (
        <>
          <p>{preview.summary}</p>
          <pre className="nt-notes">{preview.notes}</pre>
        </>
      )}
      <div className="kiv-row">
        {onRetry && (
          <button type="button" className="kiv-button" onClick={onRetry}>
            Try again
          </button>
        )}
        <button type="button" className="kiv-button secondary" onClick={onCallNotes}>
          See call notes
        </button>
        {onNewCall && (
          <button type="button" className="kiv-button" onClick={onNewCall}>
            Start a new call
          </button>
        )}
      </div>
    </section>
  );
}
