import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { getSession, onSessionChange, signOutEverywhere, type Session } from "./backend";
import { signInWithEmail } from "./email";
import { SIGN_IN_WORDS } from "./words";

/** Device keys of the note-taker that belong to the signed-in person and go at sign-out. */
export const SIGN_OUT_KEY_PREFIXES = ["kiv.notetaker.", "kiv.reminders."];

interface SessionState {
  ready: boolean;
  session: Session | null;
  /** Email and password sign-in; null on success, else the text to show. */
  signIn: (email: string, password: string) => Promise<string | null>;
  /** Ends the session everywhere; null on success, else the text to show. */
  signOut: () => Promise<string | null>;
}

const SessionContext = createContext<SessionState | null>(null);

export function useSession(): SessionState {
  const ctx = useContext(SessionContext);
  if (!ctx) throw new Error("useSession outside SessionProvider");
  return ctx;
}

function clearDeviceData() {
  try {
    const doomed: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k && SIGN_OUT_KEY_PREFIXES.some((p) => k.startsWith(p))) doomed.push(k);
    }
    doomed.forEach((k) => localStorage.removeItem(k));
  } catch {
    // storage that cannot be read has nothing to clear
  }
}

export function SessionProvider({ children }: { children: ReactNode }) {
  const [ready, setReady] = useState(false);
  const [session, setSession] = useState<Session | null>(null);

  useEffect(() => {
    let live = true;
    const stop = onSessionChange((s) => {
      if (live) setSession(s);
    });
    getSession()
      .then(({ data }) => {
        if (live) setSession(data.session);
      })
      .catch(() => {})
      .finally(() => {
        if (live) setReady(true);
      });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const signIn = useCallback((email: string, password: string) => signInWithEmail(email, password), []);

  const signOut = useCallback(async () => {
    let failed = false;
    try {
      const { error } = await signOutEverywhere();
      failed = !!error;
    } catch {
      failed = true;
    }
    if (failed) return SIGN_IN_WORDS.signOutFailed;
    clearDeviceData();
    setSession(null);
    return null;
  }, []);

  const value = useMemo(() => ({ ready, session, signIn, signOut }), [ready, session, signIn, signOut]);
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}
