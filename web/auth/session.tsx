import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { backend, getSession, hasStoredSession, onSessionChange, signOutEverywhere, type Session } from "./backend";
import { signInWithEmail } from "./email";
import { SIGN_IN_WORDS } from "./words";

/** The note-taker's device keys of one person that go at sign-out: the consents given. Notes the
 * server has not got (`kiv.notetaker.pending.{user}`) stay, so the same person's next sign-in sends
 * them; nobody else reads another person's list. */
export function notetakerDeviceKeys(userId: string): string[] {
  return [`kiv.notetaker.consent.${userId}`];
}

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

function clearDeviceData(userId: string | undefined) {
  try {
    for (const key of notetakerDeviceKeys(userId ?? "anon")) localStorage.removeItem(key);
  } catch {
    // storage that cannot be written has nothing to clear
  }
}

/** Loads the backend's client ahead of a sign-in (the page calls it when idle after the first screen). */
export function preloadSessionClient(): Promise<unknown> {
  return backend();
}

export function SessionProvider({ children }: { children: ReactNode }) {
  // Without a stored session nobody is signed in: the first screen shows at once, and the session
  // is heard once the backend's client is loaded (by a sign-in, or by `preloadSessionClient`).
  const [stored] = useState(hasStoredSession);
  const [ready, setReady] = useState(!stored);
  const [session, setSession] = useState<Session | null>(null);

  useEffect(() => {
    let live = true;
    const stop = onSessionChange(
      (s) => {
        if (live) setSession(s);
      },
      { load: stored },
    );
    if (stored) {
      getSession()
        .then(({ data }) => {
          if (live) setSession(data.session);
        })
        .catch(() => {})
        .finally(() => {
          if (live) setReady(true);
        });
    }
    return () => {
      live = false;
      stop();
    };
  }, [stored]);

  const signIn = useCallback((email: string, password: string) => signInWithEmail(email, password), []);

  const userId = session?.user?.id;
  const signOut = useCallback(async () => {
    let failed = false;
    try {
      const { error } = await signOutEverywhere();
      failed = !!error;
    } catch {
      failed = true;
    }
    if (failed) return SIGN_IN_WORDS.signOutFailed;
    clearDeviceData(userId);
    setSession(null);
    return null;
  }, [userId]);

  const value = useMemo(() => ({ ready, session, signIn, signOut }), [ready, session, signIn, signOut]);
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}
