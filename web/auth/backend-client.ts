// The hosted backend's client, built on first use (see backend.ts, which loads this module).
import { GoTrueClient } from "@supabase/auth-js";
import { PostgrestClient } from "@supabase/postgrest-js";
import { BACKEND_KEY, BACKEND_URL } from "../config";

/** The parts of the hosted backend the page uses: its sign-in service and its tables. Built from the
 * two client libraries alone, so the page carries no code for the backend's other services. */
export interface Backend {
  auth: GoTrueClient;
  from: PostgrestClient["from"];
}

let client: Backend | null = null;

export function backend(): Backend {
  if (client) return client;
  const key = BACKEND_KEY || "missing-publishable-key";
  const base = BACKEND_URL.endsWith("/") ? BACKEND_URL : BACKEND_URL + "/";
  const auth = new GoTrueClient({
    url: new URL("auth/v1", base).href,
    headers: { Authorization: `Bearer ${key}`, apikey: key },
    storage: typeof localStorage === "undefined" ? undefined : localStorage,
    storageKey: "kiv.auth",
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
  });
  // Table reads carry the signed-in member's token (the publishable key when nobody is signed in).
  const withToken: typeof fetch = async (input, init) => {
    const { data } = await auth.getSession();
    const headers = new Headers(init?.headers);
    if (!headers.has("apikey")) headers.set("apikey", key);
    if (!headers.has("Authorization")) headers.set("Authorization", `Bearer ${data.session?.access_token ?? key}`);
    return fetch(input, { ...init, headers });
  };
  const rest = new PostgrestClient(new URL("rest/v1", base).href, { fetch: withToken });
  client = { auth, from: (relation: string) => rest.from(relation) };
  return client;
}
