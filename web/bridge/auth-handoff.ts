// The shell's side of the desktop Google sign-in: returns queued by the shell, the "kiv-auth"
// signal, and whether the shell can receive the provider's redirect at all.
import { IN_SHELL, invoke, subscribe } from "./core";

export type RawAuthReturn = { code?: unknown; state?: unknown; error?: unknown };

/** Takes every queued sign-in return; an empty list on any failure. */
export async function takeAuthReturns(): Promise<RawAuthReturn[]> {
  if (!IN_SHELL) return [];
  try {
    const items = await invoke("kiv_auth_take");
    return Array.isArray(items) ? items.filter((x): x is RawAuthReturn => !!x && typeof x === "object") : [];
  } catch {
    return [];
  }
}

export function onKivAuth(handler: () => void): { stop: () => void; ready: Promise<boolean> } {
  return subscribe("kiv-auth", () => handler());
}

/** True only when the shell answers exactly true. */
export async function shellGoogleReady(): Promise<boolean> {
  if (!IN_SHELL) return false;
  try {
    return (await invoke("kiv_google_ready")) === true;
  } catch {
    return false;
  }
}
