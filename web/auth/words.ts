export const DESKTOP_AUTH_WORDS = {
  google: "Continue with Google",
  email: "Continue with email",
  waiting: "Finish in your browser, then come back here.",
  cancel: "Cancel",
  timeout: "That sign-in took too long. Try again.",
  generic: "That did not work. Try again.",
  network: "No connection. Check your connection and try again.",
  sub: "Make your account or sign in. It takes a minute.",
} as const;

export const DESKTOP_APPLE_WORDS = {
  apple: "Continue with Apple",
  generic: DESKTOP_AUTH_WORDS.generic,
  network: DESKTOP_AUTH_WORDS.network,
  timeout: DESKTOP_AUTH_WORDS.timeout,
} as const;

export const WORDS = {
  network: DESKTOP_AUTH_WORDS.network,
  generic: DESKTOP_AUTH_WORDS.generic,
  exists: "That email already has an account. Sign in instead.",
  confirm: "Check your email to confirm it, then sign in.",
  weak: "Use a password of at least 8 characters.",
  fields: "Enter your name, email and a password.",
  setupFailed: "We couldn't set up your workspace just now. Try again.",
  signInAgain: "Your sign-in ran out. Sign out, then sign in again.",
  twoFactor: "Finish two-factor sign-in on the web first, then try again.",
  teamPending: "Your request to join a team is waiting on its owner. Once they approve it, sign in again.",
  tooMany: "Too many tries. Wait a few minutes, then try again.",
} as const;

export const SIGN_IN_WORDS = {
  bothFields: "Enter your email and password.",
  mismatch: "That email and password do not match. Try again.",
  tagline: "Who to call today, and what to say.",
  signOutFailed: "Could not sign out everywhere. Check your connection and try again.",
  signOutTitle: "Sign out?",
  signOutBody: "You can sign back in any time the same way you signed in.",
  resetNeedsEmail: "Enter your email first, then press Forgot password.",
  resetSent: "If that email has an account, a link to set a new password is on its way.",
} as const;

/** A message or error that looks like a lost connection. */
export function looksLikeNetwork(err: unknown, words: readonly string[] = ["network", "fetch", "offline", "load failed"]): boolean {
  if (!err) return false;
  const e = err as { name?: unknown; status?: unknown; message?: unknown };
  if (e.name === "AuthRetryableFetchError") return true;
  if (e.status === 0) return true;
  const msg = String(typeof err === "string" ? err : (e.message ?? "")).toLowerCase();
  return words.some((w) => msg.includes(w));
}
