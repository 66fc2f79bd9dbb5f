// The transcriber: drives the shell's note-taker engine through the bridge and hands the screen
// the lines (by id, sorted), levels, states, notices and the speech model's download progress.
import {
  blockedFor,
  IN_SHELL,
  macAudio,
  macPause,
  macResume,
  macStatus,
  onMacAudio,
  startRequest,
  type AudioEvent,
  type Blocked,
} from "../bridge";
import type { TranscriptLine } from "./types";

export const NO_LISTENING_HERE =
  "This browser window cannot listen to a call. Open Kiv Desk on this PC and press Start listening there.";

export const SHOWN_WARNINGS = new Set([
  "speech-lost",
  "speech-slow",
  "system-audio-lost",
  "system-audio-stopped",
  "mic-lost",
  "mic-silent",
  "spanish-missing",
]);

export interface ModelProgress {
  state: "downloading" | "verifying" | "ready" | "failed";
  bytes?: number;
  total?: number;
  message?: string;
}

export interface TranscriberEvents {
  onState?(state: string): void;
  onLines?(lines: TranscriptLine[]): void;
  onLevels?(levels: { them: number; you: number; paused: boolean }): void;
  onWarning?(message: string, code: string): void;
  onBlocked?(kind: Blocked, code: string, message: string): void;
  onError?(message: string, code: string): void;
  onModel?(progress: ModelProgress): void;
}

export interface Transcriber {
  start(language: string): Promise<boolean>;
  pause(): void;
  resume(): void;
  /** Sends "stop" without waiting; gives the lines so far, all final. */
  stop(): TranscriptLine[];
  /** Sends "stop" and waits, at most `waitMs`, for its reply: the final lines it carries replace the
   * drafts they finish. Without a reply in time the drafts are taken as final (`answered` false). */
  stopAndWait(waitMs: number): Promise<{ lines: TranscriptLine[]; answered: boolean }>;
  lines(): TranscriptLine[];
}

let running: Transcriber | null = null;

/** Whether a transcriber of this page is started. */
export const transcriberRunning = () => running !== null;

const SAMPLE_LINES: [string, string][] = [
  ["you", "Thanks for making time today. This call is recorded so I can keep good notes for you."],
  ["them", "Sure, that's fine."],
  ["you", "Where are you today with your retirement savings?"],
  ["them", "I have about two hundred thousand in my 401k and a small pension."],
  ["them", "I'm worried it won't last, and I want to retire next year."],
  ["you", "What time works for a short review, morning or afternoon?"],
  ["them", "Morning is better for me."],
];

export function createTranscriber(events: TranscriberEvents, opts: { sample?: boolean } = {}): Transcriber {
  const byId = new Map<number, TranscriptLine>();
  // Lines in id order, kept as they come (ids rise, so a new line almost always goes at the end).
  let ordered: TranscriptLine[] = [];
  const put = (line: TranscriptLine) => {
    const had = byId.has(line.id);
    byId.set(line.id, line);
    if (had) {
      const i = ordered.findIndex((l) => l.id === line.id);
      ordered = ordered.slice();
      ordered[i] = line;
    } else if (!ordered.length || ordered[ordered.length - 1].id < line.id) {
      ordered = [...ordered, line];
    } else {
      ordered = [...ordered, line].sort((a, b) => a.id - b.id);
    }
  };
  let stopListening: (() => void) | null = null;
  let timers: ReturnType<typeof setTimeout>[] = [];
  let lastStatusAsk = 0;
  let speechLossReported = false;
  let started = false;

  const sorted = () => ordered;
  const emitLines = () => events.onLines?.(sorted());

  const end = () => {
    stopListening?.();
    stopListening = null;
    timers.forEach(clearTimeout);
    timers = [];
    if (running === self) running = null;
    started = false;
  };

  const handle = (ev: AudioEvent) => {
    switch (ev.type) {
      case "state":
        events.onState?.(String(ev.state ?? ""));
        if (ev.state === "stopped") end();
        return;
      case "line": {
        const id = Number(ev.id);
        if (!Number.isInteger(id)) return;
        put({
          id,
          side: ev.side === "you" ? "you" : "them",
          text: String(ev.text ?? ""),
          final: ev.final === true,
          atMs: Math.max(0, Number(ev.atMs) || 0),
        });
        emitLines();
        return;
      }
      case "levels": {
        events.onLevels?.({ them: Number(ev.them ?? -120), you: Number(ev.you ?? -120), paused: ev.paused === true });
        const now = Date.now();
        if (now - lastStatusAsk >= 5000) {
          lastStatusAsk = now;
          void macStatus().then((s) => {
            if (!speechLossReported && (s.speech === "denied" || s.speech === "restricted")) {
              speechLossReported = true;
              events.onWarning?.("Speech recognition was turned off, so new lines stop here.", "speech-lost");
            }
          });
        }
        return;
      }
      case "warning": {
        const code = String(ev.code ?? "");
        if (SHOWN_WARNINGS.has(code)) events.onWarning?.(String(ev.message ?? ""), code);
        return;
      }
      case "error": {
        const code = String(ev.code ?? "");
        const message = String(ev.message ?? "");
        if (code === "spanish-missing") events.onError?.(message, code);
        else events.onBlocked?.(blockedFor(code), code, message);
        end();
        events.onState?.("stopped");
        return;
      }
      case "model":
        if (ev.state === "downloading" || ev.state === "verifying" || ev.state === "ready" || ev.state === "failed") {
          events.onModel?.({
            state: ev.state,
            bytes: typeof ev.bytes === "number" ? ev.bytes : undefined,
            total: typeof ev.total === "number" ? ev.total : undefined,
            message: typeof ev.message === "string" ? ev.message : undefined,
          });
        }
        return;
    }
  };

  const self: Transcriber = {
    async start(language) {
      if (running) return false;
      running = self;
      started = true;
      if (opts.sample) {
        events.onState?.("listening");
        SAMPLE_LINES.forEach(([side, text], i) => {
          timers.push(
            setTimeout(() => {
              put({ id: i, side: side as "you" | "them", text, final: true, atMs: (i + 1) * 1400 });
              emitLines();
            }, (i + 1) * 1400),
          );
        });
        return true;
      }
      if (!IN_SHELL) {
        events.onError?.(NO_LISTENING_HERE, "not-here");
        end();
        events.onState?.("stopped");
        return false;
      }
      stopListening = onMacAudio(handle);
      events.onState?.("starting");
      const reply = await macAudio(startRequest(language));
      if (reply.ok !== true) {
        events.onBlocked?.("window", "start-failed", String(reply.reason ?? ""));
        end();
        events.onState?.("stopped");
        return false;
      }
      return true;
    },
    pause() {
      if (started) void macPause();
    },
    resume() {
      if (started) void macResume();
    },
    stop() {
      const lines = sorted().map((l) => ({ ...l, final: true }));
      if (started && !opts.sample) void macAudio({ op: "stop" });
      end();
      return lines;
    },
    async stopAndWait(waitMs) {
      let answered = true;
      if (started && !opts.sample) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const late = new Promise<null>((res) => {
          timer = setTimeout(() => res(null), waitMs);
        });
        const reply = await Promise.race([macAudio({ op: "stop" }), late]);
        clearTimeout(timer);
        if (!reply || reply.ok !== true) answered = false;
        const got = reply && Array.isArray(reply.lines) ? (reply.lines as Partial<TranscriptLine>[]) : [];
        for (const l of got) {
          const id = Number(l.id);
          if (!Number.isInteger(id) || id < 0) continue;
          put({
            id,
            side: l.side === "you" ? "you" : "them",
            text: String(l.text ?? ""),
            final: true,
            atMs: Math.max(0, Number(l.atMs) || 0),
          });
        }
      }
      const lines = sorted().map((l) => ({ ...l, final: true }));
      end();
      return { lines, answered };
    },
    lines: sorted,
  };
  return self;
}
