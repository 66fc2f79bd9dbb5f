import { IN_SHELL, invoke, subscribe } from "./core";

export interface UpdateStatus {
  state: "none" | "ready" | string;
  version?: string | null;
}

let value: UpdateStatus = { state: "none" };
const subscribers = new Set<(v: UpdateStatus) => void>();

export function readUpdate(): UpdateStatus {
  return value;
}

export function subscribeUpdate(fn: (v: UpdateStatus) => void): () => void {
  subscribers.add(fn);
  return () => {
    subscribers.delete(fn);
  };
}

export function setUpdate(next: UpdateStatus): void {
  value = next;
  subscribers.forEach((fn) => fn(next));
}

function asStatus(payload: unknown): UpdateStatus | null {
  if (!payload || typeof payload !== "object") return null;
  const state = (payload as { state?: unknown }).state;
  return typeof state === "string" ? (payload as UpdateStatus) : null;
}

/** Keeps the update store in step with the shell; returns the stop function. */
export function watchKivUpdates(): () => void {
  if (!IN_SHELL) return () => {};
  let stopped = false;
  const sub = subscribe("kiv-update", (payload) => {
    const s = asStatus(payload);
    if (s) setUpdate(s);
  });
  invoke("kiv_update_status").then(
    (reply) => {
      const s = asStatus(reply);
      if (!stopped && s) setUpdate(s);
    },
    () => {},
  );
  return () => {
    stopped = true;
    sub.stop();
  };
}

/** Asks the shell not to install a downloaded update at exit (or lifts that). Never fails. */
export async function holdKivUpdate(hold: boolean): Promise<void> {
  if (!IN_SHELL) return;
  try {
    await invoke("kiv_update_hold", { hold });
  } catch {
    // a lost hold only means an update may install at exit
  }
}

/** The Settings line for a ready update, or null. */
export function updateReadyText(status: UpdateStatus, name: string): string | null {
  if (status.state !== "ready") return null;
  const head = status.version ? `Version ${status.version} is ready.` : "An update is ready.";
  return `${head} Quit ${name} after your call and open it again to get it.`;
}
