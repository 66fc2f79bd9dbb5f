// Creates the member's workspace after sign-up, on the product's server.
import { KIV_ORIGIN } from "../config";
import { WORDS } from "./words";

export type SetupResult =
  | { kind: "created"; created: boolean }
  | { kind: "not-here" }
  | { kind: "failed"; message: string; retry: boolean };

export async function makeKivWorkspace(
  accessToken: string,
  names: { first_name?: string; last_name?: string },
  fetchFn: typeof fetch = (...a) => fetch(...a),
): Promise<SetupResult> {
  const body: Record<string, string> = { source: "app" };
  if (names.first_name) body.first_name = names.first_name;
  if (names.last_name) body.last_name = names.last_name;
  let res: Response;
  try {
    res = await fetchFn(`${KIV_ORIGIN}/api/crm-connect/workspace`, {
      method: "POST",
      headers: { Authorization: `Bearer ${accessToken}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  } catch {
    return { kind: "failed", message: WORDS.network, retry: true };
  }
  const json = (await res.json().catch(() => ({}))) as Record<string, unknown>;
  switch (res.status) {
    case 200:
    case 201:
      return { kind: "created", created: json.created === true };
    case 404:
    case 405:
      return { kind: "not-here" };
    case 401:
      return { kind: "failed", message: WORDS.signInAgain, retry: false };
    case 403:
      if (json.code === "two_factor_code_needed") return { kind: "failed", message: WORDS.twoFactor, retry: true };
      return { kind: "failed", message: WORDS.setupFailed, retry: true };
    case 409:
      return { kind: "failed", message: WORDS.teamPending, retry: false };
    case 429:
      return { kind: "failed", message: WORDS.tooMany, retry: true };
    default:
      return { kind: "failed", message: WORDS.setupFailed, retry: true };
  }
}

/** First and last name from the account data: the explicit fields, else split from the full name. */
export function namesFrom(meta: Record<string, unknown> | undefined | null): { first_name?: string; last_name?: string } {
  const m = meta ?? {};
  const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const first = str(m.first_name);
  const last = str(m.last_name);
  if (first || last) return { first_name: first || undefined, last_name: last || undefined };
  const full = str(m.full_name) || str(m.name);
  if (!full) return {};
  const [f, ...rest] = full.split(/\s+/);
  return { first_name: f, last_name: rest.join(" ") || undefined };
}
