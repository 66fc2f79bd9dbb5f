// The page's type faces (fonts.css), bundled from npm so nothing is fetched from the network.
import "./fonts.css";
import { DESKTOP } from "../bridge";

const FACES = ['400 1em "Inter"', '500 1em "Inter"', '600 1em "Inter"', '600 1em "Instrument Sans"', '600 1em "Fraunces"'];

/** Resolves once the faces are loaded or have failed; never rejects. */
export function loadFonts(): Promise<void> {
  if (typeof document === "undefined" || !document.fonts) return Promise.resolve();
  return Promise.allSettled(FACES.map((f) => document.fonts.load(f))).then(() => undefined);
}

/** On the desktop the page starts with the system faces and swaps when the bundled ones arrive. */
export const WAIT_FOR_FONTS = !DESKTOP;
