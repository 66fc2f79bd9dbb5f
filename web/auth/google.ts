// Google sign-in on the desktop: the provider's page opens in the system browser, the shell
// receives the redirect as a deep link and hands it back through `kiv_auth_take`.
import { appFetch, IN_SHELL, onKivAuth, openExternal, shellGoogleReady, takeAuthReturns } from "../bridge";
import type { RawAuthReturn } from "../bridge";
import { GOOGLE_AUTH_ENDPOINT, GOOGLE_CLIENT_ID, GOOGLE_TOKEN_ENDPOINT } from "../config";
import { signInWithIdToken } from "./backend";
import { makeGoogleRequest, type GoogleRequest } from "./pkce";
import { DESKTOP_AUTH_WORDS, looksLikeNetwork } from "./words";

export const GOOGLE_TIMEOUT_MS = 300_000;
export const TOKEN_TIMEOUT_MS = 15_000;

/** The redirect address: the client id's dot-separated parts reversed, then the fixed path. */
export function googleRedirectUri(clientId: string): string | null {
  if (!clientId) return null;
  return `${clientId.split(".").reverse().join(".")}:/oauth2redirect/google`;
}

export function authorizationUrl(clientId: string, redirectUri: string, req: GoogleRequest): string {
  const params: [string, string][] = [
    ["client_id", clientId],
    ["redirect_uri", redirectUri],
    ["response_type", "code"],
    ["scope", "openid email profile"],
    ["code_challenge", req.challenge],
    ["code_challenge_method", "S256"],
    ["state", req.state],
    ["nonce", req.hashedNonce],
    ["prompt", "select_account"],
  ];
  return `${GOOGLE_AUTH_ENDPOINT}?${params.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join("&")}`;
}

export class GoogleStateMismatch extends Error {
  constructor() {
    super("google state mismatch");
  }
}

const CODE = /^[A-Za-z0-9/_.-]{10,512}$/;
const STATE = /^[A-Za-z0-9_-]{10,200}$/;

export type ReadReturn = { code: string } | "cancelled" | null;

/**
 * Reads one sign-in return against the expected state: a well-formed code gives the code (its state
 * must match, else GoogleStateMismatch); otherwise an error with the expected state gives
 * "cancelled"; anything else null.
 */
export function readAuthReturn(ret: RawAuthReturn, expectedState: string): ReadReturn {
  if (typeof ret.code === "string" && CODE.test(ret.code)) {
    if (typeof ret.state !== "string" || !STATE.test(ret.state) || ret.state !== expectedState) {
      throw new GoogleStateMismatch();
    }
    return { code: ret.code };
  }
  // Only this attempt's own error ends it: an error without its state (another attempt's, or a
  // link anyone could open) leaves the sign-in waiting.
  if (typeof ret.error === "string" && ret.error.length > 0) return ret.state === expectedState ? "cancelled" : null;
  return null;
}

/** Waits for the return that belongs to this attempt. */
export function waitForGoogleReturn(
  expectedState: string,
  opts: { timeoutMs: number; signal?: AbortSignal },
): Promise<{ code: string } | "cancelled"> {
  return new Promise((resolve, reject) => {
    let done = false;
    const finish = (fn: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      sub.stop();
      opts.signal?.removeEventListener("abort", onAbort);
      fn();
    };
    const onAbort = () => finish(() => resolve("cancelled"));
    const check = async () => {
      const items = await takeAuthReturns();
      for (const item of items) {
        if (done) return;
        let read: ReadReturn;
        try {
          read = readAuthReturn(item, expectedState);
        } catch (err) {
          if (err instanceof GoogleStateMismatch) continue; // another attempt's return: keep waiting
          throw err;
        }
        if (read === "cancelled") return finish(() => resolve("cancelled"));
        if (read) {
          const got = read;
          return finish(() => resolve(got));
        }
      }
    };
    const timer = setTimeout(() => finish(() => reject(new Error(DESKTOP_AUTH_WORDS.timeout))), opts.timeoutMs);
    const sub = onKivAuth(() => void check());
    if (opts.signal?.aborted) return onAbort();
    opts.signal?.addEventListener("abort", onAbort, { once: true });
    void check();
  });
}

export interface GoogleTokens {
  idToken: string;
  accessToken?: string;
}

/** Exchanges the code at the provider's token endpoint, with a 15 s limit. */
export async function exchangeGoogleCode(
  fetchFn: (url: string, init: RequestInit) => Promise<Response>,
  code: string,
  verifier: string,
  clientId: string = GOOGLE_CLIENT_ID,
  redirectUri: string | null = googleRedirectUri(clientId),
): Promise<GoogleTokens> {
  const body = [
    ["client_id", clientId],
    ["code", code],
    ["code_verifier", verifier],
    ["grant_type", "authorization_code"],
    ["redirect_uri", redirectUri ?? ""],
  ]
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`)
    .join("&");
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), TOKEN_TIMEOUT_MS);
  let res: Response;
  let json: Record<string, unknown> = {};
  try {
    res = await fetchFn(GOOGLE_TOKEN_ENDPOINT, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body,
      signal: ctrl.signal,
    });
    json = (await res.json().catch(() => ({}))) as Record<string, unknown>;
  } catch (err) {
    throw new Error(`network: ${(err as Error)?.message ?? String(err)}`);
  } finally {
    clearTimeout(timer);
  }
  if (!res.ok || typeof json.id_token !== "string") {
    const why = json.error_description ?? json.error ?? "no id token";
    throw new Error(String(why));
  }
  return {
    idToken: json.id_token,
    accessToken: typeof json.access_token === "string" ? json.access_token : undefined,
  };
}

function userText(err: unknown): string {
  return looksLikeNetwork(err) ? DESKTOP_AUTH_WORDS.network : DESKTOP_AUTH_WORDS.generic;
}

export async function desktopGoogleReady(): Promise<boolean> {
  if (!IN_SHELL || !GOOGLE_CLIENT_ID) return false;
  return shellGoogleReady();
}

export interface GoogleDeps {
  clientId: string;
  makeRequest: () => Promise<GoogleRequest>;
  open: (url: string) => Promise<void>;
  fetchFn: (url: string, init: RequestInit) => Promise<Response>;
  signIn: typeof signInWithIdToken;
  onWaiting?: () => void;
}

const defaultDeps = (): GoogleDeps => ({
  clientId: GOOGLE_CLIENT_ID,
  makeRequest: makeGoogleRequest,
  open: openExternal,
  fetchFn: appFetch,
  signIn: signInWithIdToken,
});

/** The whole desktop Google flow; resolves "done" or "cancelled", or throws a text for the user. */
export async function runDesktopGoogle(
  opts: { timeoutMs?: number; signal?: AbortSignal; onWaiting?: () => void } = {},
  deps: GoogleDeps = defaultDeps(),
): Promise<"done" | "cancelled"> {
  const redirect = googleRedirectUri(deps.clientId);
  if (!deps.clientId || !redirect) throw new Error(DESKTOP_AUTH_WORDS.generic);
  let req: GoogleRequest;
  try {
    req = await deps.makeRequest();
  } catch {
    throw new Error(DESKTOP_AUTH_WORDS.generic);
  }
  // Returns of earlier attempts must not complete this one.
  await takeAuthReturns();
  await deps.open(authorizationUrl(deps.clientId, redirect, req));
  opts.onWaiting?.();
  const got = await waitForGoogleReturn(req.state, {
    timeoutMs: opts.timeoutMs ?? GOOGLE_TIMEOUT_MS,
    signal: opts.signal,
  });
  if (got === "cancelled") return "cancelled";
  let tokens: GoogleTokens;
  try {
    tokens = await exchangeGoogleCode(deps.fetchFn, got.code, req.verifier, deps.clientId, redirect);
  } catch (err) {
    throw new Error(userText(err));
  }
  let result: Awaited<ReturnType<typeof signInWithIdToken>>;
  try {
    result = await deps.signIn({
      provider: "google",
      token: tokens.idToken,
      accessToken: tokens.accessToken,
      nonce: req.rawNonce,
    });
  } catch (err) {
    throw new Error(userText(err));
  }
  if (result.error) throw new Error(userText(result.error));
  return "done";
}

export function signInWithGoogleDesktop(
  opts: { timeoutMs?: number; signal?: AbortSignal; onWaiting?: () => void } = {},
): Promise<"done" | "cancelled"> {
  return runDesktopGoogle(opts);
}
