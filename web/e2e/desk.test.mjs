// The built page inside the real program: kiv-desk under a virtual display, driven through its
// test-only control socket. Inside the program the page's backend is the stand-in's default
// address, so the stand-in listens on that port for the sign-up part.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { createInterface } from "node:readline";
import { openControl, signUpScript } from "./desk-harness.mjs";
import { startStandin, WEB_DIR } from "./harness.mjs";

const DESK = process.env.KIV_DESK ?? resolve(WEB_DIR, "../build/shell/kiv-desk");
const STANDIN_PORT = 54321;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** kiv-desk under a virtual display; `bus` is a session bus address (none by default). */
async function startDesk({ bus } = {}) {
  const home = mkdtempSync(join(tmpdir(), "kiv-desk-home-"));
  mkdirSync(join(home, "run"), { mode: 0o700 });
  // The test control socket lives in a private folder the program makes.
  const controlDir = join(home, "control");
  const socket = join(controlDir, "control.sock");
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    KIV_AUDIO_HOME: join(home, "audio"),
    DBUS_SESSION_BUS_ADDRESS: bus ?? "disabled:",
    NO_AT_BRIDGE: "1",
    // Loopback only: the built-in update feed is replaced by a port nothing listens on.
    KIV_UPDATE_FEED: "http://127.0.0.1:9/kiv-desktop/latest.json",
  };
  const proc = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x800x24", DESK, `--test-control=${controlDir}`], {
    env,
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const { conn, js, waitFor } = await openControl(socket, () => stderr, 15000);
  const waitForText = (text, ms = 20000) => waitFor((seen) => seen.includes(text), `"${text}"`, ms);
  return {
    js,
    waitForText,
    async stop() {
      conn.destroy();
      try {
        process.kill(-proc.pid, "SIGTERM");
      } catch {
        // already gone
      }
      await Promise.race([new Promise((r) => proc.once("exit", r)), sleep(10000)]);
      if (proc.exitCode === null) {
        try {
          process.kill(-proc.pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

describe("the page inside kiv-desk", { timeout: 180000, skip: existsSync(DESK) ? false : "kiv-desk is not built" }, () => {
  let desk;
  let standin = null;
  let portBusy = null;

  before(async () => {
    try {
      standin = await startStandin(["--port", String(STANDIN_PORT)]);
    } catch (err) {
      portBusy = `the stand-in could not listen on ${STANDIN_PORT}: ${err.message.split("\n")[0]}`;
    }
    desk = await startDesk();
  });

  after(async () => {
    await desk?.stop();
    await standin?.stop();
  });

  it("loads from the program's asset table with the shell's bridge", async () => {
    await desk.waitForText("Continue with email");
    const got = await desk.js("return { inShell: typeof window.__KIV__ === 'object', href: location.href, title: document.title }");
    assert.deepEqual(got, { inShell: true, href: "kiv://app/index.html#/sign-in", title: "Kiv" });
  });

  it("signs up against the stand-in and shows the program's name in Settings", async (t) => {
    if (portBusy) return t.skip(portBusy);
    await desk.js(signUpScript("Nia", "nia@example.com"));
    await desk.waitForText("Signals");
    await desk.js("location.hash = '#/kiv-settings'");
    await desk.waitForText("Appearance");
    // The version arrives from the shell after the screen is drawn: wait for it, within bounds.
    let about = "";
    for (let i = 0; i < 100 && !/\d+\.\d+\.\d+$/.test(about); i++) {
      about = await desk.js("return document.querySelector('[data-testid=app-about]')?.textContent ?? ''");
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.match(about, /^Kiv.* \d+\.\d+\.\d+$/);
  });
});

const FAKE_NOTIFICATIONS = resolve(WEB_DIR, "../build/tools/fake_notifications/kiv-fake-notifications");

/** A private session bus with the tests' own notification service on it; stopped with stop(). */
async function startNotificationBus() {
  const dir = mkdtempSync(join(tmpdir(), "kiv-bus-"));
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1", `--address=unix:path=${join(dir, "bus")}`], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const firstLine = (stream, ms) =>
    new Promise((r, j) => {
      const timer = setTimeout(() => j(new Error("no answer in time")), ms);
      createInterface({ input: stream }).once("line", (l) => (clearTimeout(timer), r(l.trim())));
    });
  const address = await firstLine(daemon.stdout, 10000);
  const service = spawn(FAKE_NOTIFICATIONS, [], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ["ignore", "pipe", "ignore"] });
  const shown = [];
  const lines = createInterface({ input: service.stdout });
  const ready = new Promise((r) => lines.on("line", (l) => (l === "ready" ? r() : l.startsWith("notify ") && shown.push(l.slice(7)))));
  await Promise.race([ready, sleep(10000).then(() => Promise.reject(new Error("the notification service did not start")))]);
  return {
    address,
    shown,
    async stop() {
      for (const p of [service, daemon]) p.kill("SIGTERM");
      await sleep(200);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe(
  "call reminders from kiv-desk",
  { timeout: 120000, skip: existsSync(DESK) && existsSync(FAKE_NOTIFICATIONS) ? false : "kiv-desk is not built" },
  () => {
    let bus;
    let desk;

    before(async () => {
      bus = await startNotificationBus();
      desk = await startDesk({ bus: bus.address });
    });

    after(async () => {
      await desk?.stop();
      await bus?.stop();
    });

    it("the program grants the page's notifications and they reach the desktop's notification service", async () => {
      await desk.waitForText("Continue with email");
      assert.equal(await desk.js("return await Notification.requestPermission()"), "granted");
      // The reminder listener raises exactly this kind of notification.
      await desk.js("new Notification('Call with Ada Lane at 3:00 PM', { tag: 'm1@t:soon', body: 'Open Kiv to call.' })");
      for (let i = 0; i < 100 && bus.shown.length === 0; i++) await sleep(100);
      assert.deepEqual(bus.shown, ["Call with Ada Lane at 3:00 PM\tOpen Kiv to call."]);
    });
  },
);

// The page's own answer for the calendar: one call 10 minutes and a few seconds ahead, so the
// reminder listener's first reminder falls due while the test waits. Everything else still goes to
// the stand-in.
const CALENDAR_OF_ONE_CALL = `
  const realFetch = window.fetch.bind(window);
  const at = new Date(Date.now() + 10 * 60000 + 15000).toISOString();
  window.fetch = (input, init) => {
    const url = typeof input === "string" ? input : input.url;
    if (!url.includes("/rest/v1/prospect_meetings")) return realFetch(input, init);
    const row = {
      id: "5a3e0000-0000-4000-8000-00000000cccc", prospect_id: "5a3e0000-0000-4000-8000-00000000dddd",
      title: "Call with Ada Lane", meeting_at: at, duration_minutes: 45, meeting_type: "phone", status: "scheduled",
      booked_by_ai: false, notes: null, prospects: { first_name: "Ada", last_name: "Lane" },
    };
    return Promise.resolve(new Response(JSON.stringify([row]), { status: 200, headers: { "Content-Type": "application/json" } }));
  };
  return new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" }).format(new Date(at));
`;

describe(
  "the page's reminder listener inside kiv-desk",
  { timeout: 150000, skip: existsSync(DESK) && existsSync(FAKE_NOTIFICATIONS) ? false : "kiv-desk is not built" },
  () => {
    let bus;
    let desk;
    let standin = null;
    let portBusy = null;

    before(async () => {
      try {
        standin = await startStandin(["--port", String(STANDIN_PORT), "--set", "auth.new_role=admin"]);
      } catch (err) {
        portBusy = `the stand-in could not listen on ${STANDIN_PORT}: ${err.message.split("\n")[0]}`;
      }
      bus = await startNotificationBus();
      desk = await startDesk({ bus: bus.address });
    });

    after(async () => {
      await desk?.stop();
      await bus?.stop();
      await standin?.stop();
    });

    it("a signed-in advisor's booked call raises its reminder through the desktop's notification service", async (t) => {
      if (portBusy) return t.skip(portBusy);
      await desk.waitForText("Continue with email");
      const time = await desk.js(CALENDAR_OF_ONE_CALL);
      await desk.js(signUpScript("Nia", "nia@example.com"));
      await desk.waitForText("Signals");
      // Nothing asks for permission here: the program grants its own page's notifications, and the
      // listener raises the reminder when it falls due.
      for (let i = 0; i < 400 && bus.shown.length === 0; i++) await sleep(100);
      assert.deepEqual(bus.shown, [`Call with Ada Lane at ${time}\tOpen Kiv to call.`]);
      assert.equal(await desk.js("return Notification.permission"), "granted");
    });
  },
);
