// The note-taker's requests to the application server. Every request carries the bearer token;
// requests about one call also carry the call's key.
import { ApiError, apiFetch } from "../server";
import { MAC_LISTENS } from "../bridge";
import type { Fact, KeyFact } from "./types";
import { cutText } from "./text";

export { ApiError };

export const LIMITS = { summary: 2000, notes: 2000, fact: 200, facts: 20, segment: 2000 } as const;

export interface ServerSession {
  session_id: string;
  follower?: boolean;
  controller?: boolean;
  client?: { id: string; name: string | null; key_facts?: KeyFact[]; state?: string | null } | null;
  first_prompt?: string | null;
  /** A call on a signal: the signal's topic and talk flow. */
  signal?: { topic?: string; opener?: string; offer?: string } | null;
  notice_text?: string;
  notice_version?: string;
  heartbeat_ms?: number;
  draft_ms?: number;
  coaching?: { server?: boolean };
  consent?: { spoken_required?: boolean; acknowledged?: boolean };
  state?: string;
  last_seq?: number;
}

export interface SessionStatus {
  state: string;
  can_resume?: boolean;
  resume_until?: string | null;
  cut_off_at?: string | null;
  archived_at?: string | null;
  last_seq?: number;
}

export interface NoteItem {
  session_id: string;
  state: string;
  client_id: string | null;
  client_name: string | null;
  summary: string;
  notes?: string;
  outcome?: string | null;
  started_at?: string;
  ended_at?: string | null;
  can_resume?: boolean;
  resume_until?: string | null;
  cut_off_at?: string | null;
}

export interface EndBody {
  summary: string;
  notes?: string;
  facts?: Fact[];
  client_id?: string | null;
  outcome?: string | null;
  consent?: unknown;
  discard?: boolean;
  started_ms?: number;
  duration_ms?: number;
}

export const SURFACE = MAC_LISTENS ? "mac" : "ios";

function cleanFacts(facts: Fact[] | undefined): Fact[] {
  return (facts ?? []).slice(0, LIMITS.facts).map((f) => ({ key: f.key, value: cutText(f.value, LIMITS.fact) }));
}

/** A key fact "State" is added from the client's state when the facts do not hold one. */
export function withStateFact(session: ServerSession): ServerSession {
  const c = session.client;
  if (!c) return session;
  const facts = [...(c.key_facts ?? [])];
  if (c.state && !facts.some((f) => f.label.toLowerCase() === "state")) facts.push({ label: "State", value: c.state });
  return { ...session, client: { ...c, key_facts: facts } };
}

export interface NotetakerApi {
  start(body: { key: string; clientId?: string | null; signalId?: string | null; meetingRef?: string | null }): Promise<ServerSession>;
  attach(id: string, key: string, clientId: string): Promise<ServerSession>;
  status(id: string, key: string): Promise<SessionStatus>;
  heartbeat(id: string, key: string): Promise<unknown>;
  consent(id: string, key: string, version: string, spoken: boolean): Promise<unknown>;
  segment(id: string, key: string, seq: number, text: string, atMs: number): Promise<{ prompt?: string | null }>;
  draft(id: string, key: string, body: { summary: string; notes?: string; facts?: Fact[] }): Promise<unknown>;
  end(id: string, key: string, body: EndBody): Promise<{ note_saved?: boolean; outcome_saved?: boolean }>;
  unfiled(): Promise<{ items: NoteItem[] }>;
  /** Files an ended call without a client onto one. */
  file(id: string, clientId: string): Promise<{ note_saved?: boolean; outcome_saved?: boolean }>;
  sessions(view: "default" | "cut_off" | "archived"): Promise<{ items: NoteItem[] }>;
  archive(id: string, key: string): Promise<unknown>;
  restore(id: string, key: string): Promise<unknown>;
  events(events: unknown[]): Promise<unknown>;
}

const BASE = "/api/kiv/notetaker";

export function notetakerApi(token: () => string | null | undefined): NotetakerApi {
  const call = <T,>(path: string, init: RequestInit & { fallback?: string } = {}, key?: string) => {
    const headers = new Headers(init.headers ?? {});
    if (key) headers.set("X-Notetaker-Key", key);
    return apiFetch<T>(`${BASE}${path}`, token(), { ...init, headers });
  };
  const post = <T,>(path: string, body: unknown, key?: string, fallback?: string) =>
    call<T>(path, { method: "POST", body: JSON.stringify(body), fallback }, key);
  return {
    start: ({ key, clientId, signalId, meetingRef }) =>
      call<ServerSession>(
        "/start",
        {
          method: "POST",
          headers: { "Idempotency-Key": key },
          body: JSON.stringify({
            surface: SURFACE,
            idempotency_key: key,
            ...(clientId ? { client_id: clientId } : {}),
            ...(signalId ? { signal_id: signalId } : {}),
            ...(meetingRef ? { meeting_ref: meetingRef } : {}),
          }),
          fallback: "Could not start the notetaker.",
        },
      ).then(withStateFact),
    attach: (id, key, clientId) =>
      call<ServerSession>(`/${id}`, { method: "PATCH", body: JSON.stringify({ client_id: clientId }) }, key).then(withStateFact),
    status: (id, key) => call<SessionStatus>(`/${id}`, {}, key),
    heartbeat: (id, key) => post(`/${id}/heartbeat`, {}, key),
    consent: (id, key, version, spoken) => post(`/${id}/consent`, { notice_version: version, spoken }, key),
    segment: (id, key, seq, text, atMs) =>
      post(`/${id}/segment`, { text: cutText(text, LIMITS.segment), at_ms: Math.max(0, Math.round(atMs)), seq }, key),
    draft: (id, key, body) =>
      post(`/${id}/draft`, {
        summary: cutText(body.summary, LIMITS.summary),
        ...(body.notes ? { notes: cutText(body.notes, LIMITS.notes) } : {}),
        facts: cleanFacts(body.facts),
      }, key),
    end: (id, key, body) =>
      post(
        `/${id}/end`,
        body.discard
          ? { summary: "", discard: true }
          : {
              summary: cutText(body.summary, LIMITS.summary),
              ...(body.notes ? { notes: cutText(body.notes, LIMITS.notes) } : {}),
              facts: cleanFacts(body.facts),
              ...(body.client_id ? { client_id: body.client_id } : {}),
              ...(body.outcome ? { outcome: body.outcome } : {}),
              ...(body.consent ? { consent: body.consent } : {}),
              ...(typeof body.started_ms === "number" ? { started_ms: body.started_ms } : {}),
              ...(typeof body.duration_ms === "number" ? { duration_ms: body.duration_ms } : {}),
            },
        key,
        "Could not save the notes.",
      ),
    unfiled: () => call(`/unfiled`),
    file: (id, clientId) => post(`/${id}/file`, { client_id: clientId }, "", "Could not file the note."),
    sessions: (view) => call(`/sessions?view=${encodeURIComponent(view)}`, { fallback: "Could not load your call notes." }),
    archive: (id, key) => post(`/${id}/archive`, {}, key, "Could not archive the note."),
    restore: (id, key) => post(`/${id}/restore`, {}, key, "Could not restore the note."),
    events: (events) => post(`/events`, { events }),
  };
}

/** The HTTP status of a failed request (0: no connection). */
export function statusOf(err: unknown): number {
  return err instanceof ApiError ? err.status : 0;
}
