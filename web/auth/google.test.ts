// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeShell, removeFakeShell, type FakeShell } from "../bridge/testing/fake-shell";
import type { GoogleDeps } from "./google";
import { DESKTOP_AUTH_WORDS } from "./words";

const STATE = "state_ABC-123_xyz";
const CODE = "4/0AY0e-g7.code_value";
const CLIENT_ID = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";

async function freshGoogle() {
  vi.resetModules();
  return import("./google");
}

afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

describe("reading a sign-in return", () => {
  const cases: [string, Record<string, unknown>, unknown][] = [
    ["a good code", { code: CODE, state: STATE }, { code: CODE }],
    ["a 10-character code", { code: "a".repeat(10), state: STATE }, { code: "a".repeat(10) }],
    ["a 9-character code", { code: "a".repeat(9), state: STATE }, null],
    ["a 9-character code with an error", { code: "a".repeat(9), error: "access_denied", state: STATE }, "cancelled"],
    ["a code with +", { code: "abc+defghijk", state: STATE }, null],
    ["a 513-character code", { code: "a".repeat(513), state: STATE }, null],
    ["an error of this attempt", { error: "access_denied", state: STATE }, "cancelled"],
    ["an error without a state", { error: "access_denied" }, null],
    ["an error of another attempt", { error: "access_denied", state: "state_of_another_try" }, null],
    ["an empty error", { error: "", state: STATE }, null],
    ["nothing", {}, null],
  ];
  it.each(cases)("%s", async (_name, ret, want) => {
    const g = await freshGoogle();
    expect(g.readAuthReturn(ret, STATE)).toEqual(want);
  });

  it.each([
    ["another state", { code: CODE, state: "state_of_another_try" }],
    ["no state", { code: CODE }],
    ["a malformed state", { code: CODE, state: "short" }],
  ])("a code with %s is a state mismatch", async (_name, ret) => {
    const g = await freshGoogle();
    expect(() => g.readAuthReturn(ret, STATE)).toThrow("google state mismatch");
  });
});

describe("the authorization request", () => {
  it("derives the redirect from the reversed client id", async () => {
    const g = await freshGoogle();
    expect(g.googleRedirectUri(CLIENT_ID)).toBe(
      "com.googleusercontent.apps.123456789012-abcdefghijklmnopqrstuvwxyz012345:/oauth2redirect/google",
    );
    expect(g.googleRedirectUri("")).toBeNull();
  });

  it("puts the parameters in order, each URI-encoded", async () => {
    const g = await freshGoogle();
    const url = g.authorizationUrl(CLIENT_ID, "rev.id:/oauth2redirect/google", {
      verifier: "v",
      state: STATE,
      rawNonce: "raw",
      challenge: "chal_lenge-",
      hashedNonce: "abc123",
    });
    const [base, query] = url.split("?");
    expect(base).toBe("https://accounts.google.com/o/oauth2/v2/auth");
    expect(query.split("&")).toEqual([
      `client_id=${CLIENT_ID}`,
      "redirect_uri=rev.id%3A%2Foauth2redirect%2Fgoogle",
      "response_type=code",
      "scope=openid%20email%20profile",
      "code_challenge=chal_lenge-",
      "code_challenge_method=S256",
      `state=${STATE}`,
      "nonce=abc123",
      "prompt=select_account",
    ]);
  });
});

describe("waiting for the return", () => {
  let shell: FakeShell;
  let queue: Record<string, unknown>[];

  beforeEach(() => {
    queue = [];
    shell = installFakeShell({ kiv_auth_take: () => queue.splice(0) });
  });

  it("skips another attempt's return and takes its own", async () => {
    const g = await freshGoogle();
    queue.push({ code: CODE, state: "state_of_another_try" });
    const wait = g.waitForGoogleReturn(STATE, { timeoutMs: 10_000 });
    await flush();
    queue.push({ code: "the-right-code", state: STATE });
    shell.emit("kiv-auth");
    await expect(wait).resolves.toEqual({ code: "the-right-code" });
    expect(shell.listeners("kiv-auth")).toBe(0);
  });

  it("ends as cancelled on an error return", async () => {
    const g = await freshGoogle();
    const wait = g.waitForGoogleReturn(STATE, { timeoutMs: 10_000 });
    await flush();
    queue.push({ error: "access_denied", state: STATE });
    shell.emit("kiv-auth");
    await expect(wait).resolves.toBe("cancelled");
  });

  it("keeps waiting after an error return without this attempt's state", async () => {
    const g = await freshGoogle();
    const wait = g.waitForGoogleReturn(STATE, { timeoutMs: 10_000 });
    await flush();
    queue.push({ error: "access_denied" });
    shell.emit("kiv-auth");
    await flush();
    expect(shell.listeners("kiv-auth")).toBe(1);
    queue.push({ code: CODE, state: STATE });
    shell.emit("kiv-auth");
    await expect(wait).resolves.toEqual({ code: CODE });
  });

  it("ends as cancelled when the person presses Cancel", async () => {
    const g = await freshGoogle();
    const ctrl = new AbortController();
    const wait = g.waitForGoogleReturn(STATE, { timeoutMs: 10_000, signal: ctrl.signal });
    await flush();
    ctrl.abort();
    await expect(wait).resolves.toBe("cancelled");
    expect(shell.listeners("kiv-auth")).toBe(0);
  });

  it("gives up with the time-out text", async () => {
    vi.useFakeTimers();
    const g = await freshGoogle();
    const wait = g.waitForGoogleReturn(STATE, { timeoutMs: 300_000 });
    const outcome = expect(wait).rejects.toThrow(DESKTOP_AUTH_WORDS.timeout);
    await vi.advanceTimersByTimeAsync(299_999);
    expect(shell.listeners("kiv-auth")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(shell.listeners("kiv-auth")).toBe(0);
  });
});

describe("the whole desktop flow", () => {
  let shell: FakeShell;
  let queue: Record<string, unknown>[];
  const req = { verifier: "v".repeat(64), state: STATE, rawNonce: "n".repeat(32), challenge: "c", hashedNonce: "h" };

  beforeEach(() => {
    queue = [];
    shell = installFakeShell({ kiv_auth_take: () => queue.splice(0), kiv_google_ready: () => true });
  });

  function deps(over: Partial<GoogleDeps> = {}): GoogleDeps & { signIn: ReturnType<typeof vi.fn>; fetchFn: ReturnType<typeof vi.fn> } {
    return {
      clientId: CLIENT_ID,
      makeRequest: async () => req,
      open: async () => {
        // The person finishes in the browser; the shell queues the redirect and signals.
        queue.push({ code: CODE, state: STATE });
        setTimeout(() => shell.emit("kiv-auth"), 0);
      },
      fetchFn: vi.fn(async () => new Response(JSON.stringify({ id_token: "h.p.s", access_token: "at" }), { status: 200 })),
      signIn: vi.fn(async () => ({ data: {}, error: null })),
      ...over,
    } as never;
  }

  it("drains old returns, exchanges the code and signs in with the ID token and raw nonce", async () => {
    const g = await freshGoogle();
    queue.push({ error: "access_denied" }); // left over from an earlier attempt
    const d = deps();
    await expect(g.runDesktopGoogle({ timeoutMs: 5000 }, d)).resolves.toBe("done");
    expect(d.fetchFn).toHaveBeenCalledTimes(1);
    const [url, init] = d.fetchFn.mock.calls[0] as [string, RequestInit];
    expect(url).toBe("https://oauth2.googleapis.com/token");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/x-www-form-urlencoded" });
    expect(String(init.body).split("&")).toEqual([
      `client_id=${CLIENT_ID}`,
      `code=${encodeURIComponent(CODE)}`,
      `code_verifier=${req.verifier}`,
      "grant_type=authorization_code",
      `redirect_uri=${encodeURIComponent(g.googleRedirectUri(CLIENT_ID)!)}`,
    ]);
    expect(init.signal).toBeInstanceOf(AbortSignal);
    expect(d.signIn).toHaveBeenCalledWith({ provider: "google", token: "h.p.s", accessToken: "at", nonce: req.rawNonce });
  });

  it("ends quietly when the return is an error", async () => {
    const g = await freshGoogle();
    const d = deps({
      open: async () => {
        queue.push({ error: "access_denied", state: STATE });
        setTimeout(() => shell.emit("kiv-auth"), 0);
      },
    });
    await expect(g.runDesktopGoogle({ timeoutMs: 5000 }, d)).resolves.toBe("cancelled");
    expect(d.fetchFn).not.toHaveBeenCalled();
  });

  const failures: [string, Partial<GoogleDeps>, string][] = [
    ["no client id", { clientId: "" }, DESKTOP_AUTH_WORDS.generic],
    ["a request that cannot be made", { makeRequest: async () => Promise.reject(new Error("no crypto")) }, DESKTOP_AUTH_WORDS.generic],
    [
      "a token reply without id_token",
      { fetchFn: async () => new Response(JSON.stringify({ error: "invalid_grant", error_description: "Bad code" }), { status: 200 }) },
      DESKTOP_AUTH_WORDS.generic,
    ],
    [
      "a refused exchange",
      { fetchFn: async () => new Response(JSON.stringify({ error: "invalid_client" }), { status: 401 }) },
      DESKTOP_AUTH_WORDS.generic,
    ],
    ["a lost connection", { fetchFn: async () => Promise.reject(new TypeError("Failed to fetch")) }, DESKTOP_AUTH_WORDS.network],
    ["a backend refusal", { signIn: (async () => ({ data: {}, error: { message: "Bad ID token", status: 400 } })) as never }, DESKTOP_AUTH_WORDS.generic],
    ["a backend out of reach", { signIn: (async () => ({ data: {}, error: { name: "AuthRetryableFetchError", message: "x", status: 0 } })) as never }, DESKTOP_AUTH_WORDS.network],
  ];
  it.each(failures)("%s shows its text", async (_name, over, text) => {
    const g = await freshGoogle();
    await expect(g.runDesktopGoogle({ timeoutMs: 5000 }, deps(over))).rejects.toThrow(text);
  });

  it("reports the token endpoint's own reason from the exchange", async () => {
    const g = await freshGoogle();
    const fetchFn = async () => new Response(JSON.stringify({ error: "invalid_grant", error_description: "Bad code" }), { status: 400 });
    await expect(g.exchangeGoogleCode(fetchFn, CODE, "v", CLIENT_ID)).rejects.toThrow("Bad code");
    const noToken = async () => new Response("{}", { status: 200 });
    await expect(g.exchangeGoogleCode(noToken, CODE, "v", CLIENT_ID)).rejects.toThrow("no id token");
    const offline = async () => Promise.reject(new TypeError("Load failed"));
    await expect(g.exchangeGoogleCode(offline, CODE, "v", CLIENT_ID)).rejects.toThrow("network: Load failed");
  });
});
