// Opening the server's side of a call: a new session (device-only when the server is missing, on
// the right client), or a cut-off call taken back from the journal. The decisions are in start.ts.
import { macJournal, type JournalEntry } from "../bridge";
import { statusOf, type NotetakerApi, type ServerSession } from "./api";
import { toCarried } from "./live-call";
import type { NotetakerParams } from "./open";
import { fileFromJournal } from "./recovery";
import { afterStartRefused, checkSessionClient } from "./start";
import { newCallKey } from "./text";

/** A call whose session is open (or device-only), before the notice is confirmed. */
export interface Started {
  sessionId: string;
  key: string;
  local: boolean;
  /** A call on the sample book: it runs on this PC only and nothing of it goes to the server. */
  sample?: boolean;
  /** The sample client's name (the server names real clients). */
  name?: string | null;
  server: ServerSession | null;
  resumed?: { carried: ReturnType<typeof toCarried>; seq: number; consentLine: string | null; consent: unknown };
}

export type Opened = { started: Started; follower: boolean } | { error: string };

const deviceOnly = (key: string): Opened => ({ started: { sessionId: `local-${key}`, key, local: true, server: null }, follower: false });

/** A new session for the call; device-only when the server is missing or keeps the wrong client. */
export async function openNewSession(api: NotetakerApi, params: NotetakerParams): Promise<Opened> {
  let key = newCallKey();
  const ask = { clientId: params.clientId ?? null, signalId: params.signalId ?? null, meetingRef: params.meetingRef ?? null };
  let session: ServerSession | null = null;
  for (let round = 0; round < 2 && !session; round++) {
    try {
      session = await api.start({ key, ...ask });
    } catch (err) {
      const next = afterStartRefused(statusOf(err), round);
      if (next === "device-only") break;
      if (next === "retry-new-key") {
        key = newCallKey();
        continue;
      }
      return { error: err instanceof Error && err.message ? err.message : "Could not start the notetaker." };
    }
  }
  if (!session) return deviceOnly(key);
  let check = checkSessionClient(ask.clientId, session.client?.id);
  if (check === "restart") {
    // The server put the call on someone else: drop it and start again on the right client.
    const wrong = session;
    session = null;
    try {
      await api.end(wrong.session_id, key, { summary: "", discard: true });
      key = newCallKey();
      session = await api.start({ key, ...ask });
    } catch {
      session = null;
    }
    if (!session || checkSessionClient(ask.clientId, session.client?.id) === "restart") return deviceOnly(key);
    check = checkSessionClient(ask.clientId, session.client?.id);
  }
  if (check === "attach" && ask.clientId) {
    try {
      session = await api.attach(session.session_id, key, ask.clientId);
    } catch {
      // the note names the client when it is saved
    }
  }
  const follower = session.follower === true || (session.controller === false && session.follower !== undefined);
  return { started: { sessionId: session.session_id, key, local: false, server: session }, follower };
}

/** Takes a cut-off call back from the journal; a call the server cannot reopen is filed instead. */
export async function resumeFromJournal(api: NotetakerApi, userId: string, sessionId: string): Promise<Opened> {
  const entry = (await macJournal.list()).find((e) => e.sessionId === sessionId && !e.live && !e.ended);
  if (!entry) return { error: "That call is no longer on this PC." };
  const meta = (entry.meta ?? {}) as { ctx?: { key?: string; consent?: unknown }; consentLine?: string; clientId?: string };
  const key = meta.ctx?.key ?? "";
  try {
    await api.status(entry.sessionId, key);
    const s = await api.start({ key, clientId: meta.clientId ?? null });
    const seq = Math.max(Number(s.last_seq) || 0, ...(entry.unacked ?? []).map((u) => u.seq), 0);
    await macJournal.mark(entry.sessionId, { cut_off_hold: null });
    return {
      started: {
        sessionId: entry.sessionId,
        key,
        local: false,
        server: s,
        resumed: { carried: toCarried(linesOfEntry(entry)), seq, consentLine: meta.consentLine ?? null, consent: meta.ctx?.consent ?? null },
      },
      follower: false,
    };
  } catch (err) {
    const body = (err as { body?: { kind?: string } }).body;
    if (body?.kind === "add-rest") {
      await fileFromJournal(api, userId, entry);
      return { error: "This call can't be reopened. Its notes are saved instead." };
    }
    return { error: "Could not reopen the call. Check the connection and try again." };
  }
}

function linesOfEntry(e: JournalEntry) {
  return (e.lines ?? []).map((l) => ({
    id: Number(l.id),
    side: (l.side === "you" ? "you" : "them") as "you" | "them",
    text: String(l.text ?? ""),
    final: true,
    atMs: Number(l.atMs) || 0,
  }));
}
