// Note-taker links handed over by the shell, and by other pages of this origin through window
// messages (the web CRM open in the same window asks the desktop to open a call).
import { IN_SHELL, invoke, subscribe } from "./core";
import { loadAppVersion } from "./app-name";

export interface NotetakerParams {
  clientId: string | null;
  signalId: string | null;
}

const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

/** A UUID text in lower case, or null for anything else. */
export function uuidOrNull(value: unknown): string | null {
  return typeof value === "string" && UUID.test(value) ? value.toLowerCase() : null;
}

export function messageSurface(nav: { platform?: string; userAgent?: string } = navigator): "mac" | "windows" {
  const text = `${nav.platform ?? ""} ${nav.userAgent ?? ""}`.toLowerCase();
  return text.includes("mac") ? "mac" : "windows";
}

export const PING = "kiv-notetaker:ping";
export const PONG = "kiv-notetaker:pong";
export const OPEN = "kiv-notetaker:open";
export const OPENED = "kiv-notetaker:opened";

/**
 * Opens the note-taker for each link the shell has queued, now and on every "kiv-link", and answers
 * the window messages of this origin. Returns the stop function; does nothing outside the shell.
 */
export function listenForKivLinks(open: (params: NotetakerParams) => void): () => void {
  if (!IN_SHELL) return () => {};
  let stopped = false;
  let openRequests = 0;
  const surface = messageSurface();

  const post = (data: Record<string, unknown>) => {
    try {
      window.postMessage(data, window.location.origin);
    } catch {
      // a page without a usable origin cannot be answered
    }
  };

  const take = async () => {
    let items: unknown;
    try {
      items = await invoke("kiv_link_take");
    } catch {
      return;
    }
    if (stopped || !Array.isArray(items)) return;
    let opened = 0;
    for (const item of items) {
      if (stopped) return;
      if (!item || typeof item !== "object") continue;
      const rec = item as { client_id?: unknown; signal_id?: unknown };
      try {
        open({ clientId: uuidOrNull(rec.client_id), signalId: uuidOrNull(rec.signal_id) });
        opened++;
      } catch {
        // one failed open does not hold up the others
      }
    }
    if (opened > 0 && openRequests > 0) {
      openRequests = 0;
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          if (!stopped) post({ type: OPENED, surface });
        }),
      );
    }
  };

  const onMessage = (ev: MessageEvent) => {
    if (stopped) return;
    if (ev.source !== window || ev.origin !== window.location.origin) return;
    const data = ev.data as { type?: unknown; client_id?: unknown; signal_id?: unknown } | null;
    if (!data || typeof data !== "object") return;
    if (data.type === PING) {
      void loadAppVersion().then((v) => {
        if (!stopped) post({ type: PONG, surface, version: v ?? "0" });
      });
    } else if (data.type === OPEN) {
      const clientId = uuidOrNull(data.client_id);
      const signalId = uuidOrNull(data.signal_id);
      openRequests++;
      invoke("kiv_link_open", { clientId, signalId }).catch(() => {
        openRequests = Math.max(0, openRequests - 1);
      });
    }
  };

  const sub = subscribe("kiv-link", () => {
    void take();
  });
  window.addEventListener("message", onMessage);
  void take();

  return () => {
    stopped = true;
    sub.stop();
    window.removeEventListener("message", onMessage);
  };
}
