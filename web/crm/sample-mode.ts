// Sample mode: the preview switch that runs every CRM screen on the built-in sample book.
import { useSyncExternalStore } from "react";

export const SAMPLE_KEY = "kiv.sample";

const listeners = new Set<() => void>();

export function sampleModeOn(): boolean {
  try {
    return localStorage.getItem(SAMPLE_KEY) === "on";
  } catch {
    return false;
  }
}

export function setSampleMode(on: boolean): void {
  try {
    if (on) localStorage.setItem(SAMPLE_KEY, "on");
    else localStorage.removeItem(SAMPLE_KEY);
  } catch {
    // the device refuses storage: the switch lasts for this page run only
  }
  for (const l of listeners) l();
}

export function useSampleMode(): boolean {
  return useSyncExternalStore(
    (cb) => {
      listeners.add(cb);
      return () => listeners.delete(cb);
    },
    sampleModeOn,
    () => false,
  );
}
