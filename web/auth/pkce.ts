// The values of one desktop Google sign-in attempt (authorization code flow with PKCE and a nonce).
const ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";

/** Maps each byte to one character of the 64-character alphabet by its low 6 bits. */
export function bytesToToken(bytes: Uint8Array): string {
  let out = "";
  for (const b of bytes) out += ALPHABET[b & 63];
  return out;
}

export function randomToken(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return bytesToToken(bytes);
}

async function sha256(text: string): Promise<Uint8Array> {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
}

/** The S256 code challenge: SHA-256 of the verifier in unpadded base64url. */
export async function codeChallenge(verifier: string): Promise<string> {
  const digest = await sha256(verifier);
  let bin = "";
  for (const b of digest) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** SHA-256 of a text as lower-case hexadecimal. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await sha256(text);
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

export interface GoogleRequest {
  verifier: string;
  state: string;
  rawNonce: string;
  challenge: string;
  hashedNonce: string;
}

export async function makeGoogleRequest(): Promise<GoogleRequest> {
  const verifier = randomToken(64);
  const state = randomToken(32);
  const rawNonce = randomToken(32);
  return {
    verifier,
    state,
    rawNonce,
    challenge: await codeChallenge(verifier),
    hashedNonce: await sha256Hex(rawNonce),
  };
}
