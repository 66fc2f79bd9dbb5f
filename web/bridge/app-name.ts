import { useEffect, useState } from "react";
import { IN_SHELL } from "./core";
import { loadAppService } from "./services";

export const DEFAULT_APP_NAME = "Kiv";

let knownName = DEFAULT_APP_NAME;
let namePromise: Promise<string> | null = null;
const nameListeners = new Set<(name: string) => void>();

/** Asks the shell for the program's name once; the answer (or "Kiv") is cached. */
export function loadAppName(): Promise<string> {
  if (namePromise) return namePromise;
  if (!IN_SHELL) {
    namePromise = Promise.resolve(knownName);
    return namePromise;
  }
  namePromise = loadAppService()
    .then((svc) => svc.getName())
    .then(
      (raw) => {
        const name = typeof raw === "string" ? raw.trim() : "";
        if (name) {
          knownName = name;
          nameListeners.forEach((fn) => fn(name));
        }
        return knownName;
      },
      (err) => {
        console.warn("kiv-app-name: the shell did not give its name, so the copy says Kiv", err);
        return knownName;
      },
    );
  return namePromise;
}

/** The name known now ("Kiv" until the shell has answered). */
export function appName(): string {
  return knownName;
}

/** Puts the program's name in place of every "{app}". */
export function withApp(text: string): string {
  return text.split("{app}").join(knownName);
}

export function useAppName(): string {
  const [name, setName] = useState(knownName);
  useEffect(() => {
    const fn = (n: string) => setName(n);
    nameListeners.add(fn);
    setName(knownName);
    void loadAppName();
    return () => {
      nameListeners.delete(fn);
    };
  }, []);
  return name;
}

let versionPromise: Promise<string | null> | null = null;

/** The shell's version, or null outside the shell or when it cannot be read. */
export function loadAppVersion(): Promise<string | null> {
  if (!IN_SHELL) return Promise.resolve(null);
  versionPromise ??= loadAppService()
    .then((svc) => svc.getVersion())
    .then(
      (v) => (typeof v === "string" && v.trim() ? v.trim() : null),
      () => null,
    );
  return versionPromise;
}

// Inside the shell the name is wanted by the first screens, so the request starts at load.
if (IN_SHELL) void loadAppName();
