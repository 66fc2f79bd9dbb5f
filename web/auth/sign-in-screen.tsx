import { useEffect, useRef, useState } from "react";
import { desktopAppleReady, signInWithAppleDesktop } from "./apple";
import { requestPasswordReset } from "./backend";
import { createAccountWithEmail, emailFieldProblem } from "./email";
import { desktopGoogleReady, signInWithGoogleDesktop } from "./google";
import { useSession } from "./session";
import { DESKTOP_APPLE_WORDS, DESKTOP_AUTH_WORDS, SIGN_IN_WORDS, WORDS } from "./words";

type Busy = null | "google" | "apple" | "email";

export function SignInScreen() {
  const { signIn } = useSession();
  const [googleReady, setGoogleReady] = useState(false);
  const [appleReady, setAppleReady] = useState(false);
  const [view, setView] = useState<"landing" | "email">("landing");
  const [mode, setMode] = useState<"signIn" | "create">("signIn");
  const [busy, setBusy] = useState<Busy>(null);
  const [waiting, setWaiting] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [emailProblem, setEmailProblem] = useState<string | null>(null);
  const [firstName, setFirstName] = useState("");
  const [lastName, setLastName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const abort = useRef<AbortController | null>(null);

  useEffect(() => {
    let live = true;
    void desktopGoogleReady().then((ok) => live && setGoogleReady(ok));
    void desktopAppleReady().then((ok) => live && setAppleReady(ok));
    return () => {
      live = false;
      abort.current?.abort();
    };
  }, []);

  const otherWays = googleReady || appleReady;

  const runGoogle = async () => {
    if (busy) return;
    setBusy("google");
    setMessage(null);
    const ctrl = new AbortController();
    abort.current = ctrl;
    try {
      await signInWithGoogleDesktop({ signal: ctrl.signal, onWaiting: () => setWaiting(true) });
    } catch (err) {
      setMessage((err as Error).message || DESKTOP_AUTH_WORDS.generic);
    } finally {
      abort.current = null;
      setWaiting(false);
      setBusy(null);
    }
  };

  const runApple = async () => {
    if (busy) return;
    setBusy("apple");
    setMessage(null);
    try {
      await signInWithAppleDesktop();
    } catch (err) {
      setMessage((err as Error).message || DESKTOP_APPLE_WORDS.generic);
    } finally {
      setBusy(null);
    }
  };

  const submitEmail = async (ev: React.FormEvent) => {
    ev.preventDefault();
    if (busy) return;
    setMessage(null);
    const problem = emailFieldProblem(email);
    setEmailProblem(problem);
    if (problem) return;
    setBusy("email");
    try {
      if (mode === "signIn") {
        setMessage(await signIn(email, password));
      } else {
        const r = await createAccountWithEmail({ firstName, lastName, email, password });
        setMessage(r.message);
        if (r.ok && !r.signedIn) setMode("signIn");
      }
    } catch {
      setMessage(WORDS.generic);
    } finally {
      setBusy(null);
    }
  };

  const forgot = async () => {
    if (busy) return;
    setMessage(null);
    const problem = email.trim() ? emailFieldProblem(email) : SIGN_IN_WORDS.resetNeedsEmail;
    setEmailProblem(problem);
    if (problem) return;
    setBusy("email");
    try {
      const { error } = await requestPasswordReset(email.trim().toLowerCase());
      setMessage(error ? error.message || WORDS.generic : SIGN_IN_WORDS.resetSent);
    } catch {
      setMessage(WORDS.network);
    } finally {
      setBusy(null);
    }
  };

  return (
    <main className="kiv-center">
      <span className="kiv-wordmark" aria-label="Kiv">
        Kiv
      </span>
      {view === "landing" ? (
        <div className="kiv-stack">
          <p className="kiv-notice">{googleReady ? DESKTOP_AUTH_WORDS.sub : SIGN_IN_WORDS.tagline}</p>
          {googleReady && (
            <button type="button" className="kiv-button" disabled={busy !== null} onClick={runGoogle}>
              {waiting ? DESKTOP_AUTH_WORDS.waiting : DESKTOP_AUTH_WORDS.google}
            </button>
          )}
          {waiting && (
            <button type="button" className="kiv-button secondary" onClick={() => abort.current?.abort()}>
              {DESKTOP_AUTH_WORDS.cancel}
            </button>
          )}
          {appleReady && (
            <button type="button" className="kiv-button secondary" disabled={busy !== null} onClick={runApple}>
              {DESKTOP_APPLE_WORDS.apple}
            </button>
          )}
          <button
            type="button"
            className={googleReady ? "kiv-button secondary" : "kiv-button"}
            disabled={busy !== null}
            onClick={() => {
              setMessage(null);
              setView("email");
            }}
          >
            {DESKTOP_AUTH_WORDS.email}
          </button>
        </div>
      ) : (
        <form className="kiv-stack" onSubmit={submitEmail} noValidate>
          <div className="kiv-choice" role="group">
            <button type="button" aria-pressed={mode === "signIn"} onClick={() => { setMode("signIn"); setMessage(null); }}>
              Sign in
            </button>
            <button type="button" aria-pressed={mode === "create"} onClick={() => { setMode("create"); setMessage(null); }}>
              Create account
            </button>
          </div>
          {mode === "create" && (
            <>
              <label className="kiv-field">
                First name
                <input name="firstName" autoComplete="given-name" value={firstName} onChange={(e) => setFirstName(e.target.value)} />
              </label>
              <label className="kiv-field">
                Last name
                <input name="lastName" autoComplete="family-name" value={lastName} onChange={(e) => setLastName(e.target.value)} />
              </label>
            </>
          )}
          <label className="kiv-field">
            Email
            <input
              name="email"
              type="email"
              autoComplete="email"
              placeholder="you@example.com"
              value={email}
              aria-invalid={emailProblem ? true : undefined}
              aria-describedby={emailProblem ? "sign-in-email-problem" : undefined}
              onChange={(e) => {
                setEmail(e.target.value);
                setEmailProblem(null);
              }}
            />
            {emailProblem && (
              <span id="sign-in-email-problem" className="kiv-error" role="alert">
                {emailProblem}
              </span>
            )}
          </label>
          <label className="kiv-field">
            Password
            <input
              name="password"
              type="password"
              autoComplete={mode === "create" ? "new-password" : "current-password"}
              placeholder={mode === "create" ? "At least 8 characters" : "Your password"}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          <button type="submit" className="kiv-button" disabled={busy !== null}>
            {mode === "create" ? "Create account" : "Sign in"}
          </button>
          <button type="button" className="kiv-button link" disabled={busy !== null} onClick={() => void forgot()}>
            Forgot password
          </button>
          {otherWays && (
            <button type="button" className="kiv-button link" disabled={busy !== null} onClick={() => { setMessage(null); setView("landing"); }}>
              Other ways to sign in
            </button>
          )}
        </form>
      )}
      {message && (
        <p className="kiv-error" role="alert">
          {message}
        </p>
      )}
    </main>
  );
}
