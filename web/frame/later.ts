// Code loaded on demand that, once loaded, renders at once. (React's lazy components suspend on
// their first render even when the module is already there, and a revealed Suspense boundary waits
// for the next reveal slot: a few hundred milliseconds on every screen change that uses one.)
import { useEffect, useState } from "react";

export interface Later<T> {
  /** Starts the load once; later calls share it. A failed load is tried again on the next call. */
  load(): Promise<T>;
  /** The loaded value, or null while it is not there. */
  current(): T | null;
}

export function later<T>(load: () => Promise<T>): Later<T> {
  let value: T | null = null;
  let pending: Promise<T> | null = null;
  return {
    load: () =>
      (pending ??= load().then(
        (v) => (value = v),
        (err: unknown) => {
          pending = null;
          throw err;
        },
      )),
    current: () => value,
  };
}

/** The value once loaded, else null; while `wanted`, loads it (a failed load is tried again each second). */
export function useLater<T>(item: Later<T>, wanted: boolean): T | null {
  const [value, setValue] = useState<T | null>(item.current);
  useEffect(() => {
    if (!wanted || value) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = () =>
      item.load().then(
        (v) => live && setValue(() => v),
        () => {
          if (live) timer = setTimeout(attempt, 1000);
        },
      );
    void attempt();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [item, wanted, value]);
  return value ?? item.current();
}
