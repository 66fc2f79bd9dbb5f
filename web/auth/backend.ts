// The hosted backend's client: authentication (sessions kept in the page's storage and refreshed
// automatically) and the few tables the page reads directly.
import { createClient, type Session, type SupabaseClient, type User } from "@supabase/supabase-js";
import { BACKEND_KEY, BACKEND_URL } from "../config";

export type { Session, User };

let client: SupabaseClient | null = null;

export function backend(): SupabaseClient {
  client ??= createClient(BACKEND_URL, BACKEND_KEY || "missing-publishable-key", {
    auth: {
      storage: typeof localStorage === "undefined" ? undefined : localStorage,
      storageKey: "kiv.auth",
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
    },
  });
  return client;
}

export type UserData = Record<string, unknown>;

/** Asks the backend to send a link for a new password; the answer never says whether the account exists. */
export function requestPasswordReset(email: string) {
  return backend().auth.resetPasswordForEmail(email);
}

export function signInWithPassword(email: string, password: string) {
  return backend().auth.signInWithPassword({ email, password });
}

export function signUpWithPassword(email: string, password: string, data: UserData) {
  return backend().auth.signUp({ email, password, options: { data } });
}

export function signInWithIdToken(args: {
  provider: "google" | "apple";
  token: string;
  accessToken?: string;
  nonce: string;
}) {
  return backend().auth.signInWithIdToken({
    provider: args.provider,
    token: args.token,
    access_token: args.accessToken,
    nonce: args.nonce,
  });
}

export function signOutEverywhere() {
  return backend().auth.signOut({ scope: "global" });
}

export function refreshSession() {
  return backend().auth.refreshSession();
}

export function updateUserData(data: UserData) {
  return backend().auth.updateUser({ data });
}

export function getSession() {
  return backend().auth.getSession();
}

export function onSessionChange(fn: (session: Session | null) => void): () => void {
  const { data } = backend().auth.onAuthStateChange((_event, session) => fn(session));
  return () => data.subscription.unsubscribe();
}

/** A lead by id (at most one row), or null when it is not in the member's workspace. */
export async function readProspect(id: string): Promise<Record<string, unknown> | null> {
  const { data, error } = await backend().from("prospects").select("*").eq("id", id).maybeSingle();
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
  const { data, error } = await backend()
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
