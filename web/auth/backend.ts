// The hosted backend: authentication (sessions kept in the page's storage and refreshed
// automatically) and the few tables the page reads directly. The client libraries load on first use:
// a first screen without a signed-in member needs none of them.
import type { Session, User } from "@supabase/auth-js";
import type { Backend } from "./backend-client";

export type { Backend, Session, User };

const STORAGE_KEY = "kiv.auth";

let loading: Promise<Backend> | null = null;
let loaded: Backend | null = null;
const waiting: ((b: Backend) => void)[] = [];

/** The backend's client; the first call loads it (a failed load is tried again on the next call). */
export function backend(): Promise<Backend> {
  loading ??= import("./backend-client").then(
    (m) => {
      loaded = m.backend();
      for (const fn of waiting.splice(0)) fn(loaded);
      return loaded;
    },
    (err: unknown) => {
      loading = null;
      throw err;
    },
  );
  return loading;
}

/** Calls `fn` with the client once it is there, loaded by whoever needs it first. */
function whenLoaded(fn: (b: Backend) => void): void {
  if (loaded) fn(loaded);
  else waiting.push(fn);
}

/** Whether this device keeps a session at all. Without one nobody is signed in, which the page knows
 * without loading the backend's client. Storage that cannot be read counts as keeping one. */
export function hasStoredSession(): boolean {
  try {
    return localStorage.getItem(STORAGE_KEY) !== null;
  } catch {
    return true;
  }
}

export type UserData = Record<string, unknown>;

/** Asks the backend to send a link for a new password; the answer never says whether the account exists. */
export async function requestPasswordReset(email: string) {
  return (await backend()).auth.resetPasswordForEmail(email);
}

export async function signInWithPassword(email: string, password: string) {
  return (await backend()).auth.signInWithPassword({ email, password });
}

export async function signUpWithPassword(email: string, password: string, data: UserData) {
  return (await backend()).auth.signUp({ email, password, options: { data } });
}

export async function signInWithIdToken(args: {
  provider: "google" | "apple";
  token: string;
  accessToken?: string;
  nonce: string;
}) {
  return (await backend()).auth.signInWithIdToken({
    provider: args.provider,
    token: args.token,
    access_token: args.accessToken,
    nonce: args.nonce,
  });
}

export async function signOutEverywhere() {
  return (await backend()).auth.signOut({ scope: "global" });
}

export async function refreshSession() {
  return (await backend()).auth.refreshSession();
}

export async function updateUserData(data: UserData) {
  return (await backend()).auth.updateUser({ data });
}

export async function getSession() {
  return (await backend()).auth.getSession();
}

/** Calls `fn` with every change of the session, the current one first. With `load` false it waits
 * for the client to be loaded by something else (a sign-in) instead of loading it now. */
export function onSessionChange(fn: (session: Session | null) => void, { load = true } = {}): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  const subscribe = (b: Backend) => {
    if (stopped) return;
    const { data } = b.auth.onAuthStateChange((_event, session) => fn(session));
    stop = () => data.subscription.unsubscribe();
  };
  if (load) void backend().then(subscribe, () => undefined);
  else whenLoaded(subscribe);
  return () => {
    stopped = true;
    stop?.();
  };
}

/** A lead by id (at most one row), or null when it is not in the member's workspace. */
export async function readProspect(id: string): Promise<Record<string, unknown> | null> {
  const { data, error } = await (await backend()).from("prospects").select("*").eq("id", id).maybeSingle();
  if (error) throw new Error(error.message);
  return data as Record<string, unknown> | null;
}

export interface MeetingRow {
  id: string;
  prospect_id: string;
  title: string | null;
  meeting_at: string;
  duration_minutes: number | null;
  meeting_type: string | null;
  status: string | null;
  booked_by_ai: boolean | null;
  notes: string | null;
  prospects: { first_name: string | null; last_name: string | null } | null;
}

/** Meetings in [from, to), not cancelled, oldest first, at most 200. */
export async function readMeetings(fromIso: string, toIso: string): Promise<MeetingRow[]> {
  const { data, error } = await (await backend())
    .from("prospect_meetings")
    .select(
      "id, prospect_id, title, meeting_at, duration_minutes, meeting_type, status, booked_by_ai, notes, prospects(first_name, last_name)",
    )
    .gte("meeting_at", fromIso)
    .lt("meeting_at", toIso)
    .neq("status", "cancelled")
    .order("meeting_at", { ascending: true })
    .limit(200);
  if (error) throw new Error(error.message);
  return (data ?? []) as unknown as MeetingRow[];
}
