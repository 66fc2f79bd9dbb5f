// The one place that finds the shell's IPC object. Everything that talks to the shell goes through
// `invoke` and `subscribe` here, so the rest of the page never touches `window.__KIV__`.

/** The object the desktop framework places on the window before any page script runs. */
export interface KivIpc {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Calls `handler` with each event's payload; resolves to the function that stops listening. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __KIV__?: KivIpc;
  }
}

function findIpc(): KivIpc | null {
  if (typeof window === "undefined") return null;
  const ipc = window.__KIV__;
  if (!ipc || typeof ipc !== "object") return null;
  if (typeof ipc.invoke !== "function" || typeof ipc.listen !== "function") return null;
  return ipc;
}

// Decided once at load: the shell puts its object on the window before the first script runs.
const IPC = findIpc();

export const EDITION = "kiv" as const;
export const IS_KIV = (EDITION as string) === "kiv";
export const DESKTOP = true;
export const IN_SHELL = IPC !== null;
export const MAC_LISTENS = IS_KIV && IN_SHELL;
export const MAC_PROBE = false;

/** Sends a command to the shell. Rejects outside the shell or when the shell rejects. */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (!IPC) return Promise.reject(new Error("not inside the desktop shell"));
  try {
    return Promise.resolve(args === undefined ? IPC.invoke(command) : IPC.invoke(command, args)) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Listens to a shell event. The stop function works at any time: if it runs before the framework
 * has confirmed the subscription, the subscription is removed as soon as it is made. A failed
 * subscription is ignored. `ready` settles once the subscription is in place (or failed).
 */
export function subscribe(
  event: string,
  handler: (payload: unknown) => void,
): { stop: () => void; ready: Promise<boolean> } {
  if (!IPC) return { stop: () => {}, ready: Promise.resolve(false) };
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const safeHandler = (payload: unknown) => {
    if (stopped) return;
    try {
      handler(payload);
    } catch (err) {
      console.warn(`kiv-bridge: a handler of ${event} failed`, err);
    }
  };
  let pending: Promise<() => void>;
  try {
    pending = Promise.resolve(IPC.listen(event, safeHandler));
  } catch (err) {
    pending = Promise.reject(err);
  }
  const ready = pending.then(
    (fn) => {
      if (typeof fn !== "function") return !stopped;
      if (stopped) {
        callQuietly(fn);
        return false;
      }
      unlisten = fn;
      return true;
    },
    () => false,
  );
  const stop = () => {
    if (stopped) return;
    stopped = true;
    if (unlisten) {
      const fn = unlisten;
      unlisten = null;
      callQuietly(fn);
    }
  };
  return { stop, ready };
}

function callQuietly(fn: () => unknown) {
  try {
    const r = fn();
    if (r && typeof (r as Promise<unknown>).catch === "function") (r as Promise<unknown>).catch(() => {});
  } catch {
    // a failed unlisten leaves nothing to do
  }
}
