// Apple sign-in goes through the note-taker channel of shells that offer it; the Windows and Linux
// shells answer "appleAvailable" with no, which keeps the button hidden.
import { IN_SHELL, macAudio, onMacAudioReady, type AudioEvent } from "../bridge";
import { signInWithIdToken, updateUserData } from "./backend";
import { randomToken, sha256Hex } from "./pkce";
import { DESKTOP_APPLE_WORDS, looksLikeNetwork } from "./words";

export async function desktopAppleReady(): Promise<boolean> {
  if (!IN_SHELL) return false;
  const reply = await macAudio({ op: "appleAvailable" });
  return reply.available === true;
}

const ID_TOKEN = /^[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/;

type AppleResult = { token: string; name: string } | "cancelled" | "failed";

export function readAppleAuth(ev: AudioEvent): AppleResult {
  if (ev.ok === true && typeof ev.idToken === "string" && ID_TOKEN.test(ev.idToken)) {
    const parts = [ev.givenName, ev.familyName]
      .map((p) => (typeof p === "string" ? p.trim() : ""))
      .filter(Boolean);
    return { token: ev.idToken, name: parts.join(" ") };
  }
  if (ev.reason === "cancelled") return "cancelled";
  return "failed";
}

export async function signInWithAppleDesktop(opts: { timeoutMs?: number } = {}): Promise<"done" | "cancelled"> {
  const rawNonce = randomToken(32);
  const hashed = await sha256Hex(rawNonce);
  const result = await new Promise<AppleResult>((resolve, reject) => {
    let done = false;
    const finish = (fn: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      sub.stop();
      fn();
    };
    const timer = setTimeout(
      () => finish(() => reject(new Error(DESKTOP_APPLE_WORDS.timeout))),
      opts.timeoutMs ?? 300_000,
    );
    const sub = onMacAudioReady((ev) => {
      if (ev.type === "appleAuth") finish(() => resolve(readAppleAuth(ev)));
    });
    void sub.ready.then(async () => {
      const reply = await macAudio({ op: "appleSignIn", nonce: hashed });
      if (reply.ok !== true) finish(() => reject(new Error(DESKTOP_APPLE_WORDS.generic)));
    });
  });
  if (result === "cancelled") return "cancelled";
  if (result === "failed") throw new Error(DESKTOP_APPLE_WORDS.generic);
  let signedIn: Awaited<ReturnType<typeof signInWithIdToken>>;
  try {
    signedIn = await signInWithIdToken({ provider: "apple", token: result.token, nonce: rawNonce });
  } catch (err) {
    throw new Error(looksLikeNetwork(err) ? DESKTOP_APPLE_WORDS.network : DESKTOP_APPLE_WORDS.generic);
  }
  if (signedIn.error) {
    throw new Error(looksLikeNetwork(signedIn.error) ? DESKTOP_APPLE_WORDS.network : DESKTOP_APPLE_WORDS.generic);
  }
  const meta = (signedIn.data.user?.user_metadata ?? {}) as Record<string, unknown>;
  if (result.name && !meta.full_name && !meta.name) {
    const [first, ...rest] = result.name.split(/\s+/);
    await updateUserData({ full_name: result.name, first_name: first, last_name: rest.join(" ") }).catch(() => {});
  }
  return "done";
}
