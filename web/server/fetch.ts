// Requests to the application server: bearer token, the shell's HTTP service inside the shell,
// and one error shape for every screen.
import { appFetch } from "../bridge";
import { KIV_ORIGIN, SERVER_FETCH_THROUGH_SHELL } from "../config";

export const DEFAULT_FAILURE = "That did not work just now.";
export const NO_CONNECTION = "No connection. Check your signal and try again.";
export const SIGN_IN_AGAIN = "Please sign in again.";

/** How requests reach the application server in this build. */
export function serverFetch(input: string | URL, init?: RequestInit): Promise<Response> {
  return SERVER_FETCH_THROUGH_SHELL ? appFetch(input, init) : fetch(input, init);
}

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly body: Record<string, unknown> = {},
  ) {
    super(message);
  }
}

export async function apiFetch<T = Record<string, unknown>>(
  path: string,
  token: string | null | undefined,
  init: RequestInit & { fallback?: string } = {},
  fetchFn: typeof appFetch = serverFetch,
): Promise<T> {
  if (!token) throw new ApiError(SIGN_IN_AGAIN, 401);
  const { fallback, ...rest } = init;
  const headers = new Headers(rest.headers ?? {});
  headers.set("Authorization", `Bearer ${token}`);
  if (rest.body && !headers.has("Content-Type")) headers.set("Content-Type", "application/json");
  let res: Response;
  try {
    res = await fetchFn(`${KIV_ORIGIN}${path}`, { ...rest, headers });
  } catch {
    throw new ApiError(NO_CONNECTION, 0);
  }
  const body = (await res.json().catch(() => ({}))) as Record<string, unknown>;
  if (!res.ok) {
    const text =
      (typeof body.error === "string" && body.error) ||
      (typeof body.message === "string" && body.message) ||
      fallback ||
      DEFAULT_FAILURE;
    throw new ApiError(text, res.status, body);
  }
  return body as T;
}
