// The built page as the desktop shell runs it: a stand-in for the shell's IPC object is placed on
// the window before any page script, as the shell does. Its HTTP service performs requests with
// the page's own fetch and records them, so the test sees which calls left through the shell.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { rmSync } from "node:fs";
import { buildPage, startBrowser, startStandin } from "./harness.mjs";

function fakeShell() {
  const handlers = new Map();
  const requests = new Map();
  let nextRid = 1;
  const linkQueue = [];
  const log = { commands: [], httpUrls: [] };
  const bytesToB64 = (buf) => {
    let s = "";
    new Uint8Array(buf).forEach((b) => (s += String.fromCharCode(b)));
    return btoa(s);
  };
  const answers = {
    "app.name": () => "Kiv Desk",
    "app.version": () => "3.1.0",
    kiv_audio: ({ req }) => ({ ok: false, reason: `unknown op ${req.op}` }),
    kiv_google_ready: () => true,
    kiv_update_status: () => ({ state: "ready", version: "3.2.0" }),
    kiv_link_take: () => linkQueue.splice(0),
    kiv_auth_take: () => [],
    "net.prepare": ({ request }) => {
      const id = nextRid++;
      requests.set(id, request);
      log.httpUrls.push(request.url);
      return id;
    },
    "net.send": async ({ id }) => {
      const c = requests.get(id);
      const body = Array.isArray(c.body) ? new Uint8Array(c.body) : (c.body ?? undefined);
      const res = await fetch(c.url, { method: c.method, headers: c.headers, body });
      c.answer = bytesToB64(await res.arrayBuffer());
      return { status: res.status, statusText: res.statusText, url: res.url, headers: [...res.headers], id };
    },
    "net.read": ({ id }) => requests.get(id).answer,
  };
  window.__KIV__ = {
    invoke: async (command, args) => {
      log.commands.push(command);
      const answer = answers[command];
      if (!answer) throw new Error(`unknown command ${command}`);
      return answer(args);
    },
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  };
  window.__fakeShell = {
    log,
    queueLink: (link) => linkQueue.push(link),
    emit: (event, payload = null) => handlers.get(event)?.forEach((h) => h(payload)),
  };
}

describe("inside the shell, built for a deployment", { timeout: 240000 }, () => {
  let dist;
  let standin;
  let browser;
  let page;

  before(async () => {
    // A build that gives an empty Google client id (the one in config/google_client.json is the default).
    dist = await buildPage({ VITE_KIV_SERVER_FETCH: "shell", VITE_KIV_GOOGLE_CLIENT_ID: "" });
    standin = await startStandin([], dist);
    browser = await startBrowser();
    await browser.context.addInitScript(fakeShell);
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
    if (dist) rmSync(dist, { recursive: true, force: true });
  });

  it("signs up with the server calls going through the shell", async () => {
    await page.goto(`${standin.url}/`);
    // This build has no Google client id, so the Google way stays hidden even though the shell could.
    await page.getByText("Who to call today, and what to say.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Continue with Google" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Continue with Apple" }).count(), 0);
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByRole("button", { name: "Create account", pressed: false }).click();
    await page.getByLabel("First name").fill("Sam");
    await page.getByLabel("Email").fill("sam@example.com");
    await page.getByLabel("Password").fill("a good password");
    await page.locator('button[type="submit"]').click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    const urls = await page.evaluate(() => window.__fakeShell.log.httpUrls);
    assert.ok(urls.some((u) => u.endsWith("/api/membership/self")), `membership through the shell: ${urls}`);
    assert.ok(urls.some((u) => u.endsWith("/api/kiv/me")), `profile through the shell: ${urls}`);
    assert.ok(!urls.some((u) => u.includes("/auth/v1/")), "the backend client uses the page's own fetch");
    assert.ok(!urls.some((u) => u.includes("/crm-connect/")), "workspace set-up uses the page's own fetch");
  });

  it("shows the shell's name, version and the ready update in Settings", async () => {
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByText("Kiv Desk 3.1.0").waitFor();
    await page.getByText("Version 3.2.0 is ready. Quit Kiv Desk after your call and open it again to get it.").waitFor();
    await page.getByRole("link", { name: "Signals" }).click();
  });

  it("opens the note-taker for a link the shell hands over", async () => {
    await page.evaluate(() => {
      window.__fakeShell.queueLink({ client_id: "ABCDEF01-2345-6789-ABCD-EF0123456789", signal_id: "bad" });
      window.__fakeShell.emit("kiv-link");
    });
    // The fake shell has no note-taker engine, so the screen says it cannot listen here.
    await page.getByRole("heading", { name: "Kiv can't listen here" }).waitFor();
    assert.match(page.url(), /#\/notetaker\?clientId=abcdef01-2345-6789-abcd-ef0123456789$/);
  });
});

describe("inside the shell, built against the stand-in", { timeout: 120000 }, () => {
  let standin;
  let browser;

  before(async () => {
    standin = await startStandin();
    browser = await startBrowser();
    await browser.context.addInitScript(fakeShell);
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("reaches the stand-in's server endpoints with the page's own fetch", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${standin.url}/`);
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByRole("button", { name: "Create account", pressed: false }).click();
    await page.getByLabel("First name").fill("Lee");
    await page.getByLabel("Email").fill("lee@example.com");
    await page.getByLabel("Password").fill("a good password");
    await page.locator('button[type="submit"]').click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__fakeShell.log.httpUrls), []);
    await page.close();
  });
});

describe("fonts", { timeout: 120000 }, () => {
  let standin;
  let browser;

  before(async () => {
    standin = await startStandin();
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("the page starts when no font file can be loaded", async () => {
    const page = await browser.context.newPage();
    let refused = 0;
    await page.route(/\.(woff2?|ttf)$/, (route) => {
      refused++;
      return route.abort();
    });
    await page.goto(`${standin.url}/`);
    await page.getByRole("button", { name: "Continue with email" }).waitFor();
    assert.ok(refused > 0, "the page asked for its fonts");
    await page.close();
  });
});
