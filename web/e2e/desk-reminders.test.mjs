// A reminder of a booked call in the real program: kiv-desk under a virtual display with a session
// bus of the test's own and a notification service of its own on it. The shell lets the program's
// page notify, WebKit hands the reminder to the desktop's service, a click on it opens the lead, and
// sign-out takes it away with nothing more to come.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { DESK, signUpScript, startDesk, startDisplay, startSessionBus } from "./desk-harness.mjs";
import { startStandin, WEB_DIR } from "./harness.mjs";

const STANDIN_PORT = 54321;
const SERVICE = join(WEB_DIR, "e2e/notification-service.py");
const PYTHON = "/usr/bin/python3";
const MIN = 60_000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The test's notification service on the bus; records what it is sent. */
async function startNotificationService(address) {
  const proc = spawn(PYTHON, [SERVICE], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ["pipe", "pipe", "inherit"] });
  const events = [];
  createInterface({ input: proc.stdout }).on("line", (l) => events.push(JSON.parse(l)));
  const waitFor = async (test, what, ms = 20000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const hit = events.find(test);
      if (hit) return hit;
      await sleep(100);
    }
    throw new Error(`the notification service saw no ${what}; it saw ${JSON.stringify(events)}`);
  };
  await waitFor((e) => e.event === "ready", "start");
  return {
    events,
    waitFor,
    click: (id) => proc.stdin.write(`click ${id}\n`),
    stop: () => proc.kill("SIGTERM"),
  };
}

const missing = [DESK, SERVICE].find((p) => !existsSync(p));

describe("a reminder in kiv-desk", { timeout: 180000, skip: missing ? `${missing} is missing` : false }, () => {
  let standin = null;
  let portBusy = null;
  let home;
  let display;
  let bus;
  let service;
  let desk;

  before(async () => {
    try {
      standin = await startStandin(["--port", String(STANDIN_PORT), "--set", "auth.new_role=admin", "--set", "auth.access_ttl=604800"]);
    } catch (err) {
      portBusy = `the stand-in could not listen on ${STANDIN_PORT}: ${err.message.split("\n")[0]}`;
      return;
    }
    home = mkdtempSync(join(tmpdir(), "kiv-desk-remind-"));
    bus = await startSessionBus(join(home, "bus"));
    service = await startNotificationService(bus.address);
    display = await startDisplay();
    desk = await startDesk(display.display, home, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  });

  after(async () => {
    await desk?.stop();
    display?.stop();
    service?.stop();
    bus?.stop();
    await standin?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  /** Moves the page's clock to `atMs` and has the listener look again (as when the window comes forward). */
  const pageClockAt = (atMs) =>
    desk.js(`
      window.__kivRealNow ??= Date.now.bind(Date);
      const shift = ${atMs} - window.__kivRealNow();
      Date.now = () => window.__kivRealNow() + shift;
      window.dispatchEvent(new Event("focus"));
      return true;`);

  it("a booked call ten minutes ahead reaches the desktop's notification service, and a click opens the lead", async (t) => {
    if (portBusy) return t.skip(portBusy);
    await desk.waitForText("Continue with email");
    await desk.js(signUpScript("Ida", "ida.remind@example.com"));
    await desk.waitForText("Signals");
    const booked = await desk.js(`
      // Just after sign-up the workspace may still be being made and the token renewed: try again.
      const send = async (init) => {
        for (let i = 0; ; i++) {
          const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
          const res = await fetch("http://127.0.0.1:${STANDIN_PORT}/api/clients/kiv-booking", { ...init,
            headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" } });
          if (res.ok || i === 30) return res;
          await new Promise((w) => setTimeout(w, 200));
        }
      };
      const options = await (await send({})).json();
      const expert = options.experts.find((e) => e.slots.length > 0);
      const slot = expert.slots[0];
      const res = await send({ method: "POST", body: JSON.stringify({
        expertId: expert.id, slot: slot.slot, zone: "America/New_York",
        client: { firstName: "Lena", lastName: "Ortiz", state: "TX", phone: "(512) 555-0199" } }) });
      return { status: res.status, body: await res.text(), at: Date.parse(slot.at),
        time: new Date(slot.at).toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" }) };`);
    assert.equal(booked.status, 200, booked.body);
    await pageClockAt(booked.at - 10 * MIN + 5000);
    const text = `Call with Lena Ortiz at ${booked.time}`;
    const shown = await service.waitFor((e) => e.event === "notify" && e.summary === text, `"${text}"`);
    assert.ok(shown.actions.includes("default"), `the notice can be clicked: ${JSON.stringify(shown.actions)}`);
    assert.equal(service.events.filter((e) => e.event === "notify").length, 1);

    service.click(shown.id);
    let hash = "";
    for (let i = 0; i < 100 && !hash.startsWith("#/lead/"); i++) {
      hash = await desk.js("return location.hash");
      await sleep(100);
    }
    assert.match(hash, /^#\/lead\/[^/?]+\?call=ready$/);
  });

  it("sign-out takes the reminder away, and the call's time brings none", async (t) => {
    if (portBusy) return t.skip(portBusy);
    const first = service.events.find((e) => e.event === "notify");
    await desk.js("location.hash = '#/kiv-settings'; return true");
    await desk.waitForText("Appearance");
    await desk.click("Sign out");
    await desk.js(`[...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.trim() === "Sign out").click(); return true`);
    await desk.waitForText("Continue with email");
    await service.waitFor((e) => e.event === "close" && e.id === first.id, "close of the reminder");
    const booked = await desk.js("return Date.now()");
    await pageClockAt(booked + 10 * MIN);
    await sleep(2000);
    assert.equal(service.events.filter((e) => e.event === "notify").length, 1);
  });
});
