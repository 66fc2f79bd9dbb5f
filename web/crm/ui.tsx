// Building blocks shared by the CRM screens: the screen frame with the sample notice, the three
// states of anything loaded, a desktop modal, an action with its busy and error states, and the
// booking-time picker.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { ESCAPE_EVENT } from "../frame/desktop-shell";
import { ApiError } from "./api";
import { timeWasTaken } from "./deals";
import { refresh, type LoadState } from "./load";
import { setSampleMode, useSampleMode } from "./sample-mode";
import { SAMPLE_OFF } from "./source";
import { agentZone, slotLabel, slotsByDay } from "./times";
import type { Expert } from "./types";
import "./crm.css";

export const LOAD_FAILED_RETRY = "Try again";

export function Screen({
  title,
  sub,
  actions,
  narrow,
  children,
}: {
  title: string;
  sub?: ReactNode;
  actions?: ReactNode;
  narrow?: boolean;
  children: ReactNode;
}) {
  const sample = useSampleMode();
  return (
    <main className={`crm-screen${narrow ? " crm-narrow" : ""}`}>
      {sample && (
        <div className="crm-banner" role="status">
          <span>
            This is the sample book. <b>{SAMPLE_OFF}</b>
          </span>
          <button type="button" className="crm-link-button" onClick={() => setSampleMode(false)}>
            Leave the sample
          </button>
        </div>
      )}
      <header>
        <div>
          <h1>{title}</h1>
          {sub && <p className="crm-sub">{sub}</p>}
        </div>
        {actions && <div className="crm-actions">{actions}</div>}
      </header>
      {children}
    </main>
  );
}

/** Loading, failure (with the reason and a retry), empty, or the content. */
export function Loaded<T>({
  state,
  empty,
  isEmpty,
  loadingText = "Loading…",
  children,
}: {
  state: LoadState<T> & { reload: () => void };
  empty?: ReactNode;
  isEmpty?: (data: T) => boolean;
  loadingText?: string;
  children: (data: T) => ReactNode;
}) {
  if (state.status === "loading")
    return (
      <p className="crm-state" role="status" aria-busy="true">
        {loadingText}
      </p>
    );
  if (state.status === "failed")
    return (
      <p className="crm-state failed" role="alert">
        {state.error}
        <button type="button" className="kiv-button secondary" onClick={state.reload}>
          {LOAD_FAILED_RETRY}
        </button>
      </p>
    );
  if (isEmpty?.(state.data) && empty !== undefined) return <div className="crm-state">{empty}</div>;
  return <>{children(state.data)}</>;
}

/** Runs an async action once at a time and keeps its error text. */
export function useAction<A extends unknown[], R>(fn: (...args: A) => Promise<R>) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(
    async (...args: A): Promise<R | undefined> => {
      setBusy(true);
      setError(null);
      try {
        return await fn(...args);
      } catch (err) {
        setError(err instanceof Error && err.message ? err.message : "That did not work just now.");
        return undefined;
      } finally {
        setBusy(false);
      }
    },
    [fn],
  );
  return { run, busy, error, setError };
}

export function Modal({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  useEffect(() => {
    window.addEventListener(ESCAPE_EVENT, onClose);
    return () => window.removeEventListener(ESCAPE_EVENT, onClose);
  }, [onClose]);
  return (
    <div className="kiv-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={title} className="kiv-modal crm-modal">
        <h2 style={{ marginTop: 0 }}>{title}</h2>
        {children}
      </div>
    </div>
  );
}

export interface PickedTime {
  expertId: string;
  slot: string;
  at: string;
}

/** Experts and their open times, labelled in the agent's zone with Eastern and the client's beside. */
export function SlotPicker({
  experts,
  value,
  onChange,
  clientState,
  fixedExpert,
}: {
  experts: Expert[];
  value: PickedTime | null;
  onChange: (v: PickedTime | null) => void;
  clientState?: string | null;
  fixedExpert?: string;
}) {
  const zone = agentZone();
  const [expertId, setExpertId] = useState(fixedExpert ?? value?.expertId ?? experts[0]?.id ?? "");
  const expert = experts.find((e) => e.id === expertId);
  if (experts.length === 0) return <p className="crm-muted">No financial expert is set up in this workspace yet.</p>;
  return (
    <div className="crm-form" style={{ maxWidth: "none" }}>
      {!fixedExpert && experts.length > 1 && (
        <label className="kiv-field">
          Financial expert
          <select
            className="crm-select"
            value={expertId}
            onChange={(e) => {
              setExpertId(e.target.value);
              onChange(null);
            }}
          >
            {experts.map((x) => (
              <option key={x.id} value={x.id}>
                {x.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {expert && expert.slots.length === 0 && <p className="crm-muted">{expert.name} has no open times in the next 14 days.</p>}
      {expert && expert.slots.length > 0 && (
        <div className="crm-slots" role="group" aria-label="Open times">
          {slotsByDay(expert.slots, zone).map((g) => (
            <div className="crm-slot-day" key={g.day}>
              <h4>{g.label}</h4>
              <div className="crm-choices">
                {g.slots.map((s) => {
                  const l = slotLabel(s.at, zone, clientState);
                  const note = [l.eastern, l.client].filter(Boolean).join(" · ");
                  return (
                    <button
                      key={s.slot}
                      type="button"
                      aria-pressed={value?.slot === s.slot && value.expertId === expert.id}
                      title={note || undefined}
                      onClick={() => onChange({ expertId: expert.id, slot: s.slot, at: s.at })}
                    >
                      {l.time}
                      {note && <span className="crm-slot-note">{note}</span>}
                    </button>
                  );
                })}
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/**
 * Runs a booking; when the chosen time was taken meanwhile, drops it from the picker and reloads
 * the open times, so the taken time can no longer be booked. The error still reaches the screen.
 */
export async function bookOrDrop<T>(run: () => Promise<T>, drop: () => void): Promise<T> {
  try {
    return await run();
  } catch (err) {
    if (err instanceof ApiError && timeWasTaken(err.status, err.message)) {
      drop();
      refresh("booking");
    }
    throw err;
  }
}
