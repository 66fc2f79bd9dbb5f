import { createContext, useContext, useEffect, useState } from "react";
import { IN_SHELL } from "./core";

export const DESK_EDGE = 16;
export const BACK_BAR = 40;
export const BACK_ROOM = 52;
/** Room at the top left for the window's own buttons. */
export const TRAFFIC_ROOM = IN_SHELL ? 28 : 0;

/** Marks an element as a window-drag region for the shell. */
export const DRAG = { "data-kiv-drag-region": "" } as const;

function fillsScreen(): boolean {
  if (typeof window === "undefined" || !window.screen) return false;
  return window.innerWidth >= window.screen.width && window.innerHeight >= window.screen.height;
}

/** 0 while the window fills the screen, else `TRAFFIC_ROOM`; follows window resizes. */
export function useTrafficRoom(): number {
  const [full, setFull] = useState(fillsScreen);
  useEffect(() => {
    const onResize = () => setFull(fillsScreen());
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return full ? 0 : TRAFFIC_ROOM;
}

/** Set by a desktop frame that already pads the window edges. */
export const ShellPadded = createContext(false);

export function useDeskEdges(): {
  padded: boolean;
  top: (normal: number, fallback?: number) => number;
  bottom: (normal: number) => number;
} {
  const padded = useContext(ShellPadded);
  return {
    padded,
    top: (normal, fallback = 0) => (padded ? fallback : normal),
    bottom: (normal) => (padded ? 0 : normal),
  };
}
