import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";

export const APPEARANCE_KEY = "kiv.appearance";
export type Mode = "system" | "light" | "dark";
export type Background = "glow" | "solid";
export interface Appearance {
  mode: Mode;
  background: Background;
}
export const DEFAULT_APPEARANCE: Appearance = { mode: "system", background: "glow" };

/** Reads the stored setting; every missing or unknown value falls back to its default. */
export function parseAppearance(raw: string | null | undefined): Appearance {
  let v: unknown = null;
  try {
    v = raw ? JSON.parse(raw) : null;
  } catch {
    v = null;
  }
  const o = (v && typeof v === "object" ? v : {}) as { mode?: unknown; background?: unknown };
  const mode: Mode = o.mode === "light" || o.mode === "dark" || o.mode === "system" ? o.mode : "system";
  const background: Background = o.background === "solid" || o.background === "glow" ? o.background : "glow";
  return { mode, background };
}

function readStored(): Appearance {
  try {
    return parseAppearance(localStorage.getItem(APPEARANCE_KEY));
  } catch {
    return DEFAULT_APPEARANCE;
  }
}

interface AppearanceState extends Appearance {
  ready: boolean;
  setAppearance: (next: Appearance) => void;
}

const AppearanceContext = createContext<AppearanceState>({
  ...DEFAULT_APPEARANCE,
  ready: false,
  setAppearance: () => {},
});

export function useAppearance(): AppearanceState {
  return useContext(AppearanceContext);
}

export function AppearanceProvider({ children }: { children: ReactNode }) {
  const [value, setValue] = useState<Appearance>(DEFAULT_APPEARANCE);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    setValue(readStored());
    setReady(true);
  }, []);
  const setAppearance = useCallback((next: Appearance) => {
    setValue(next);
    try {
      localStorage.setItem(APPEARANCE_KEY, JSON.stringify(next));
    } catch {
      // the choice still holds for this page run
    }
  }, []);
  useEffect(() => {
    const root = document.documentElement;
    root.dataset.appearance = value.mode;
    root.dataset.background = value.background;
  }, [value]);
  return (
    <AppearanceContext.Provider value={{ ...value, ready, setAppearance }}>{children}</AppearanceContext.Provider>
  );
}
