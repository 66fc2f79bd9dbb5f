// Loading what a screen shows: one shared cache entry per key (so tabs reuse the book they already
// have), kept while it refreshes, and dropped when the signed-in user changes.
import { useCallback, useEffect, useSyncExternalStore } from "react";
import { ApiError } from "./api";
import { onBookChange } from "../server";

export type LoadState<T> =
  | { status: "loading" }
  | { status: "ready"; data: T; refreshing: boolean }
  | { status: "failed"; error: string; status401: boolean };

interface Entry {
  state: LoadState<unknown>;
  run: () => Promise<unknown>;
  generation: number;
}

const entries = new Map<string, Entry>();
const listeners = new Set<() => void>();
let owner: string | null = null;

function emit() {
  for (const l of listeners) l();
}

function start(key: string, entry: Entry) {
  const gen = ++entry.generation;
  if (entry.state.status === "ready") entry.state = { ...entry.state, refreshing: true };
  else entry.state = { status: "loading" };
  entry.run().then(
    (data) => {
      if (entries.get(key) !== entry || entry.generation !== gen) return;
      entry.state = { status: "ready", data, refreshing: false };
      emit();
    },
    (err: unknown) => {
      if (entries.get(key) !== entry || entry.generation !== gen) return;
      const message = err instanceof Error && err.message ? err.message : "That did not work just now.";
      entry.state = { status: "failed", error: message, status401: err instanceof ApiError && err.status === 401 };
      emit();
    },
  );
}

/** Forgets everything loaded for another user (or the sample). */
export function setLoadOwner(who: string | null): void {
  if (who === owner) return;
  owner = who;
  // Called while a screen renders: the screens drawn with the new owner load afresh, so no emit.
  entries.clear();
}

/** Loads again every entry whose key starts with the prefix (after a write). */
export function refresh(prefix: string): void {
  for (const [key, entry] of entries) if (key.startsWith(prefix)) start(key, entry);
  emit();
}

// Notes filed and deals moved by a call show on every open screen at once.
onBookChange(() => refresh(""));

const LOADING: LoadState<never> = { status: "loading" };

export function useLoad<T>(key: string | null, run: () => Promise<T>): LoadState<T> & { reload: () => void } {
  const state = useSyncExternalStore(
    (cb) => {
      listeners.add(cb);
      return () => listeners.delete(cb);
    },
    () => (key ? (entries.get(key)?.state ?? LOADING) : LOADING),
  ) as LoadState<T>;

  useEffect(() => {
    if (!key) return;
    const existing = entries.get(key);
    if (existing) {
      existing.run = run;
      if (existing.state.status === "failed") start(key, existing);
      return;
    }
    const entry: Entry = { state: LOADING, run, generation: 0 };
    entries.set(key, entry);
    start(key, entry);
    emit();
    // `run` changes identity every render; the key says what is loaded.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  const reload = useCallback(() => {
    if (!key) return;
    const entry = entries.get(key);
    if (entry) {
      start(key, entry);
      emit();
    }
  }, [key]);
  return Object.assign({}, state, { reload });
}
