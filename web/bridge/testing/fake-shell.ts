// A stand-in for the shell's IPC object, for tests: records every command, answers from a table,
// and delivers events to the handlers the page registered.
import { vi } from "vitest";

type Handler = (payload: unknown) => void;
type Answer = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeShell {
  calls: { command: string; args: Record<string, unknown> | undefined }[];
  answers: Map<string, Answer>;
  emit(event: string, payload?: unknown): void;
  listeners(event: string): number;
  /** Holds every listen() until release() is called, to test stops that come first. */
  holdListens(): { release: () => void; unlistens: ReturnType<typeof vi.fn>[] };
  callsOf(command: string): (Record<string, unknown> | undefined)[];
}

export function installFakeShell(initial: Record<string, Answer> = {}): FakeShell {
  const handlers = new Map<string, Set<Handler>>();
  // The shell always knows its name; tests about the name give their own answer.
  const answers = new Map<string, Answer>(Object.entries({ "app.name": () => "Kiv", ...initial }));
  const calls: FakeShell["calls"] = [];
  let held: { resume: (() => void)[]; unlistens: ReturnType<typeof vi.fn>[] } | null = null;

  const listen = (event: string, handler: Handler): Promise<() => void> => {
    const holder = held;
    const attach = () => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      const off = vi.fn(() => {
        set.delete(handler);
      });
      holder?.unlistens.push(off);
      return off;
    };
    if (!held) return Promise.resolve(attach());
    const h = held;
    return new Promise((resolve) => h.resume.push(() => resolve(attach())));
  };

  window.__KIV__ = {
    invoke: (command: string, args?: Record<string, unknown>) => {
      calls.push({ command, args });
      const answer = answers.get(command);
      if (!answer) return Promise.reject(new Error(`unknown command ${command}`));
      try {
        return Promise.resolve(answer(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen,
  };

  return {
    calls,
    answers,
    emit(event, payload = null) {
      handlers.get(event)?.forEach((h) => h(payload));
    },
    listeners(event) {
      return handlers.get(event)?.size ?? 0;
    },
    holdListens() {
      held = { resume: [], unlistens: [] };
      const h = held;
      return {
        release: () => {
          held = null;
          h.resume.forEach((r) => r());
        },
        unlistens: h.unlistens,
      };
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command).map((c) => c.args);
    },
  };
}

export function removeFakeShell() {
  delete window.__KIV__;
}

/** The bridge loaded afresh, so its flags see the window as it is now. */
export async function freshBridge() {
  vi.resetModules();
  return import("../index");
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
