// The note-taker channel: every request goes through the one command `kiv_audio`, every event
// arrives on "kiv-audio". Nothing here rejects: a request that cannot be made resolves to FAILURE.
import { IN_SHELL, invoke, subscribe } from "./core";
import { startRequest } from "./headset";
import { currentCallLanguage } from "./language";

export type AudioReply = { ok?: boolean; supported?: boolean; reason?: string; [key: string]: unknown };
export type AudioRequest = { op: string; [key: string]: unknown };
export type AudioEvent = { type: string; [key: string]: unknown };

/** What every request that cannot be made resolves to. */
export function failureReply(): AudioReply {
  return { ok: false, supported: false };
}

export async function macAudio(req: AudioRequest): Promise<AudioReply> {
  if (!IN_SHELL) return failureReply();
  try {
    const reply = await invoke("kiv_audio", { req });
    return reply && typeof reply === "object" && !Array.isArray(reply) ? (reply as AudioReply) : failureReply();
  } catch {
    return failureReply();
  }
}

/** Calls `handler` with each note-taker event; returns the stop function. */
export function onMacAudio(handler: (event: AudioEvent) => void): () => void {
  return onMacAudioReady(handler).stop;
}

/** Like `onMacAudio`, with a promise that settles once the subscription is in place. */
export function onMacAudioReady(handler: (event: AudioEvent) => void): { stop: () => void; ready: Promise<boolean> } {
  return subscribe("kiv-audio", (payload) => {
    if (payload && typeof payload === "object" && typeof (payload as AudioEvent).type === "string") {
      handler(payload as AudioEvent);
    }
  });
}

/** Sends a request whose reply nobody reads. */
function fire(req: AudioRequest): Promise<void> {
  if (!IN_SHELL) return Promise.resolve();
  return macAudio(req).then(() => undefined);
}

export const macStatus = () => macAudio({ op: "status" });
export const macStart = (language: string = currentCallLanguage()) => macAudio(startRequest(language));
export const macPause = () => fire({ op: "pause" });
export const macResume = () => fire({ op: "resume" });
export const macStop = () => macAudio({ op: "stop" });
export const macPanel = (fields: Record<string, unknown>) => fire({ ...fields, op: "panel" });
export const macPanelCutOff = (card: Record<string, unknown>) => fire({ ...card, op: "panelCutOff" });
export const macPanelHide = () => fire({ op: "panelHide" });
export const macFront = () => fire({ op: "front" });
/** After the shell's quit asked for it: the call is saved, the program may end. */
export const macQuitSaved = () => fire({ op: "quitSaved" });

export type SettingsPane = "microphone" | "system-audio" | "speech" | "update";
export const macOpenSettings = (pane: SettingsPane) => fire({ op: "openSettings", pane });
export const macPerms = () => macAudio({ op: "perms" });
export const macPermAsk = (pane: SettingsPane) => fire({ op: "permAsk", pane });
export const macPermCheck = (pane: SettingsPane) => fire({ op: "permCheck", pane });
export const macSoundCheck = () => macAudio({ op: "checkStart" });
export const macSoundCheckStop = () => fire({ op: "checkStop" });

export interface JournalEntry {
  sessionId: string;
  meta?: Record<string, unknown>;
  lines?: { id: number; text: string; atMs: number; side: string; final?: boolean }[];
  unacked?: { seq: number; [key: string]: unknown }[];
  draft?: { summary?: string; [key: string]: unknown };
  hold?: { resumeUntil?: unknown; [key: string]: unknown };
  live?: boolean;
  stopped?: boolean;
  ended?: boolean;
  at?: unknown;
}

export const macJournal = {
  open: (sessionId: string, meta: Record<string, unknown>) => fire({ op: "journalOpen", sessionId, meta }),
  segment: async (sessionId: string, seq: number, text: string, atMs: number): Promise<void> => {
    if (!IN_SHELL) return;
    await macAudio({ op: "journalSegment", sessionId, seq, text, atMs });
  },
  ack: (sessionId: string, seq: number) => fire({ op: "journalAck", sessionId, seq }),
  mark: (sessionId: string, patch: Record<string, unknown>) => fire({ op: "journalMark", sessionId, patch }),
  stop: (sessionId: string) => fire({ op: "journalStop", sessionId }),
  done: (sessionId: string) => fire({ op: "journalDone", sessionId }),
  list: async (): Promise<JournalEntry[]> => {
    if (!IN_SHELL) return [];
    const reply = await macAudio({ op: "journals" });
    return Array.isArray(reply.journals) ? (reply.journals as JournalEntry[]) : [];
  },
};

export type Blocked = "mic" | "speech" | "audio" | "window";

/** What a note-taker error code blocks. */
export function blockedFor(code: string): Blocked {
  if (code === "mic-denied" || code === "mic-failed") return "mic";
  if (code === "speech-denied") return "speech";
  if (code === "system-audio-denied") return "audio";
  return "window";
}

/** Asks the note-taker what keeps it from listening now; null when nothing does. */
export async function macBlockedNow(): Promise<Blocked | null> {
  const s = await macStatus();
  if (s.supported !== true) return "window";
  if (s.mic === "denied" || s.mic === "restricted") return "mic";
  if (s.speech === "denied" || s.speech === "restricted") return "speech";
  if (s.onDevice === false) return "window";
  return null;
}
