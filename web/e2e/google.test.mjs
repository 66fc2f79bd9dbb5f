// The desktop Google sign-in in a real browser, with a stand-in shell: the page opens the
// provider's page through the shell, the "browser" returns through the shell's queue, the code is
// exchanged through the shell's HTTP service and the ID token signs in at kiv-standin.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { rmSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { buildPage, startBrowser, startStandin } from "./harness.mjs";

const CLIENT_ID = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
const ID_TOKEN_KEY = "browser-test id token key";

function fakeShell(key) {
  const handlers = new Map();
  const requests = new Map();
  let rid = 0;
  const authQueue = [];
  const log = { opened: [], tokenBodies: [], takes: 0 };
  const b64url = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes))).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  const text64 = (s) => b64url(new TextEncoder().encode(s));
  async function idToken(nonce) {
    const head = text64(JSON.stringify({ alg: "HS256", typ: "JWT" }));
    const body = text64(JSON.stringify({ sub: "google-42", email: "gina@example.com", name: "Gina Park", nonce, exp: Math.floor(Date.now() / 1000) + 600 }));
    const k = await crypto.subtle.importKey("raw", new TextEncoder().encode(key), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
    const sig = await crypto.subtle.sign("HMAC", k, new TextEncoder().encode(`${head}.${body}`));
    return `${head}.${body}.${b64url(sig)}`;
  }
  const emit = (event, payload = null) => handlers.get(event)?.forEach((h) => h(payload));
  const state = { autoComplete: true, nonce: null };
  const answers = {
    kiv_google_ready: () => true,
    kiv_audio: ({ req }) => ({ ok: false, reason: `unknown op ${req.op}` }),
    kiv_update_status: () => ({ state: "none", version: null }),
    kiv_link_take: () => [],
    kiv_auth_take: () => {
      log.takes++;
      return authQueue.splice(0);
    },
    "app.name": () => "Kiv",
    "system.open": ({ url }) => {
      log.opened.push(url);
      const q = new URL(url).searchParams;
      state.nonce = q.get("nonce");
      if (state.autoComplete) {
        setTimeout(() => {
          // Another attempt's return first: it must be skipped.
          authQueue.push({ code: "4/old-attempt-code", state: "state-of-another-attempt" });
          emit("kiv-auth");
          authQueue.push({ code: "4/0AY0e-g7.the-code", state: q.get("state") });
          emit("kiv-auth");
        }, 50);
      }
      return null;
    },
    "net.prepare": ({ request }) => {
      requests.set(++rid, request);
      return rid;
    },
    "net.send": async ({ id }) => {
      const c = requests.get(id);
      if (c.url !== "https://oauth2.googleapis.com/token") {
        const res = await fetch(c.url, { method: c.method, headers: c.headers, body: c.body ?? undefined });
        c.reply = await res.text();
        return { status: res.status, statusText: res.statusText, url: c.url, headers: [...res.headers], id };
      }
      log.tokenBodies.push(c.body);
      c.reply = JSON.stringify({ id_token: await idToken(state.nonce), access_token: "ya29.test", token_type: "Bearer" });
      return { status: 200, statusText: "OK", url: c.url, headers: [["content-type", "application/json"]], id };
    },
    "net.read": ({ id }) => btoa(unescape(encodeURIComponent(requests.get(id).reply))),
  };
  window.__KIV__ = {
    invoke: async (command, args) => {
      const a = answers[command];
      if (!a) throw new Error(`unknown command ${command}`);
      return a(args);
    },
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  };
  window.__fakeShell = { log, state, authQueue, emit, listeners: (e) => handlers.get(e)?.size ?? 0 };
}

describe("desktop Google sign-in", { timeout: 240000 }, () => {
  let dist;
  let standin;
  let browser;

  before(async () => {
    dist = await buildPage({ VITE_KIV_GOOGLE_CLIENT_ID: CLIENT_ID, VITE_KIV_SERVER_FETCH: "shell" });
    standin = await startStandin(["--set", `auth.id_token_secret=${ID_TOKEN_KEY}`], dist);
    browser = await startBrowser();
    await browser.context.addInitScript(fakeShell, ID_TOKEN_KEY);
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
    if (dist) rmSync(dist, { recursive: true, force: true });
  });

  it("goes from the button to the signed-in home", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${standin.url}/`);
    await page.getByText("Make your account or sign in. It takes a minute.").waitFor();
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();

    const log = await page.evaluate(() => window.__fakeShell.log);
    assert.equal(log.opened.length, 1);
    const url = new URL(log.opened[0]);
    assert.equal(`${url.origin}${url.pathname}`, "https://accounts.google.com/o/oauth2/v2/auth");
    assert.deepEqual([...url.searchParams.keys()], [
      "client_id", "redirect_uri", "response_type", "scope", "code_challenge", "code_challenge_method", "state", "nonce", "prompt",
    ]);
    assert.equal(url.searchParams.get("redirect_uri"), "com.googleusercontent.apps.123456789012-abcdefghijklmnopqrstuvwxyz012345:/oauth2redirect/google");
    const body = new URLSearchParams(log.tokenBodies[0]);
    assert.equal(body.get("code"), "4/0AY0e-g7.the-code");
    assert.equal(body.get("grant_type"), "authorization_code");
    const challenge = createHash("sha256").update(body.get("code_verifier")).digest("base64url");
    assert.equal(challenge, url.searchParams.get("code_challenge"), "the verifier answers the challenge");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("kiv.auth")).user);
    assert.equal(stored.email, "gina@example.com");
    assert.equal(stored.app_metadata.provider, "google");
    await page.close();
  });

  it("ends quietly when the person cancels the wait", async () => {
    const context = browser.context;
    const page = await context.newPage();
    await page.goto(`${standin.url}/`);
    await page.evaluate(() => localStorage.removeItem("kiv.auth"));
    await page.reload();
    await page.evaluate(() => (window.__fakeShell.state.autoComplete = false));
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByRole("button", { name: "Finish in your browser, then come back here." }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Continue with email" }).isDisabled(), true);
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Continue with Google" }).waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal(await page.evaluate(() => window.__fakeShell.listeners("kiv-auth")), 0);
    await page.close();
  });
});
