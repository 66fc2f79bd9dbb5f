// Calls without a client: the notes kept on this device and the server's unfiled notes, as one
// list, and filing one on the client the agent picks.
import { macJournal } from "../bridge";
import { announceBookChange } from "../server";
import type { NotetakerApi } from "./api";
import { dropPending, putPending, readPending, type PendingNote } from "./pending";
import { saveNotes } from "./save";

export interface UnfiledCall {
  /** The id the list knows the call by: the device's session id, else the server's. */
  id: string;
  /** The server's session holding the note; null when only this device has it. */
  serverId: string | null;
  summary: string;
  at: number;
  /** The device's copy, when it has one. */
  note: PendingNote | null;
}

/** Merges the device's unfiled notes and the server's: a note the server has once only. */
export function mergeUnfiled(device: PendingNote[], server: { session_id: string; summary: string; ended_at?: string | null; started_at?: string }[]): UnfiledCall[] {
  const out: UnfiledCall[] = [];
  const seen = new Set<string>();
  for (const n of device) {
    if (!n.ended) continue;
    const serverId = n.deviceOnly ? null : (n.serverId ?? (n.sessionId.startsWith("local-") ? null : n.sessionId));
    if (serverId) seen.add(serverId);
    out.push({ id: n.sessionId, serverId, summary: n.body.summary, at: n.createdAt, note: n });
  }
  for (const item of server) {
    if (seen.has(item.session_id)) continue;
    out.push({ id: item.session_id, serverId: item.session_id, summary: item.summary, at: Date.parse(item.ended_at ?? item.started_at ?? "") || 0, note: null });
  }
  return out.sort((a, b) => b.at - a.at);
}

/** Every call of this person without a client; the device's alone when the server cannot be asked. */
export async function listUnfiled(api: NotetakerApi, userId: string): Promise<UnfiledCall[]> {
  const device = readPending(userId);
  const server = await api.unfiled().then((r) => (Array.isArray(r.items) ? r.items : []), () => []);
  return mergeUnfiled(device, server);
}

export const FILE_FAILED = "Could not file the note. It is still kept. Try again.";

/** Files the call on the client: a note the server has is filed there; one only this device
 * holds is sent first. It leaves the unfiled list once the client's file has it. */
export async function fileUnfiled(
  api: NotetakerApi,
  userId: string,
  call: UnfiledCall,
  client: { id: string; name: string | null },
): Promise<{ ok: boolean; message: string }> {
  if (call.serverId) {
    try {
      const r = await api.file(call.serverId, client.id);
      if (r?.note_saved === false) return { ok: false, message: FILE_FAILED };
    } catch {
      return { ok: false, message: FILE_FAILED };
    }
    if (call.note) await dropPending(userId, call.note.sessionId);
    void macJournal.done(call.id);
    announceBookChange();
    return { ok: true, message: "Saved: the note." };
  }
  const n = call.note;
  if (!n) return { ok: false, message: FILE_FAILED };
  const r = await saveNotes({
    api,
    userId,
    sessionId: n.sessionId,
    key: n.ctx.key ?? "",
    local: true,
    clientId: client.id,
    clientName: client.name,
    summary: { summary: n.body.summary, notes: n.body.notes, facts: n.body.facts },
    outcome: n.body.outcome ?? null,
    consent: n.ctx.consent,
    noticeVersion: n.ctx.noticeVersion ?? "v1",
    startedAt: n.body.started_ms,
    stoppedAt: n.body.started_ms !== undefined && n.body.duration_ms !== undefined ? n.body.started_ms + n.body.duration_ms : undefined,
  });
  if (!r.ok || !r.filed) {
    // Still on this device, unfiled, as it was.
    await putPending(userId, n);
    return { ok: false, message: r.ok ? FILE_FAILED : r.message };
  }
  return { ok: true, message: r.message };
}
