import { signInWithPassword, signUpWithPassword } from "./backend";
import { looksLikeNetwork, SIGN_IN_WORDS, WORDS } from "./words";

export const EMAIL_FORMAT = "Enter an email address like name@example.com.";

/** The problem with a typed e-mail address, shown under its field; null when it looks right or is empty. */
export function emailFieldProblem(raw: string): string | null {
  const e = raw.trim();
  if (!e) return null;
  return /^[^@\s]+@[^@\s]+\.[^@\s.]{2,}$/.test(e) ? null : EMAIL_FORMAT;
}

/** Email and password sign-in; resolves to null on success or the text to show. */
export async function signInWithEmail(
  emailRaw: string,
  password: string,
  signIn: typeof signInWithPassword = signInWithPassword,
): Promise<string | null> {
  const email = emailRaw.trim().toLowerCase();
  if (!email || !password) return SIGN_IN_WORDS.bothFields;
  let error: { message?: string } | null;
  try {
    ({ error } = await signIn(email, password));
  } catch (err) {
    error = { message: (err as Error)?.message ?? String(err) };
  }
  if (!error) return null;
  const message = error.message ?? "";
  if (message.toLowerCase().includes("invalid")) return SIGN_IN_WORDS.mismatch;
  return message || WORDS.generic;
}

export interface NewAccount {
  firstName: string;
  lastName: string;
  email: string;
  password: string;
}

export type CreateResult = { ok: true; signedIn: boolean; message: string | null } | { ok: false; message: string };

export async function createAccountWithEmail(
  input: NewAccount,
  signUp: typeof signUpWithPassword = signUpWithPassword,
): Promise<CreateResult> {
  const firstName = input.firstName.trim();
  const lastName = input.lastName.trim();
  const email = input.email.trim().toLowerCase();
  if (!firstName || !email || !input.password) return { ok: false, message: WORDS.fields };
  if (input.password.length < 8) return { ok: false, message: WORDS.weak };
  const data = {
    full_name: [firstName, lastName].filter(Boolean).join(" "),
    first_name: firstName,
    last_name: lastName,
    signup_door: "kivsite",
  };
  let result: Awaited<ReturnType<typeof signUpWithPassword>>;
  try {
    result = await signUp(email, input.password, data);
  } catch (err) {
    return { ok: false, message: signUpErrorText(err) };
  }
  if (result.error) return { ok: false, message: signUpErrorText(result.error) };
  const user = result.data.user;
  if (user && Array.isArray(user.identities) && user.identities.length === 0) {
    return { ok: false, message: WORDS.exists };
  }
  if (!result.data.session) return { ok: true, signedIn: false, message: WORDS.confirm };
  return { ok: true, signedIn: true, message: null };
}

function signUpErrorText(err: unknown): string {
  const msg = String((err as { message?: unknown })?.message ?? err ?? "").toLowerCase();
  if (msg.includes("already") || msg.includes("registered") || msg.includes("exists")) return WORDS.exists;
  if (msg.includes("password")) return WORDS.weak;
  if (looksLikeNetwork(err, ["network", "fetch", "timed out", "offline", "abort"])) return WORDS.network;
  return WORDS.generic;
}
