// A whole call in the real program: kiv-desk under a virtual display with the real note-taker
// engine playing two recordings as the two sides of a call (its test-only capture), the build's
// random-weight test speech model (its lines are gibberish, but every path runs), and the stand-in
// coaching on the server. Lines reach the live screen, a client sentence naming a pension brings a
// coach line, stop saves the notes, and the stand-in holds every segment exactly once.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { startStandin, WEB_DIR } from "./harness.mjs";

const ROOT = resolve(WEB_DIR, "..");
const DESK = process.env.KIV_DESK ?? join(ROOT, "build/shell/kiv-desk");
const MODEL = process.env.KIV_TEST_MODEL ?? join(ROOT, "build/speech-models/q8_0.bin");
const CLIPS = process.env.KIV_SPEECH_CLIPS ?? resolve(ROOT, "../shared/speech-reference/audio");
const STANDIN_PORT = 54321;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const missing = [DESK, MODEL, join(CLIPS, "speech_6s.wav")].find((p) => !existsSync(p));

/** Xvfb on a free display it picks itself. */
async function startDisplay() {
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((res, rej) => {
    const t = setTimeout(() => rej(new Error("Xvfb did not start")), 10000);
    proc.stdio[3].on("data", (d) => {
      clearTimeout(t);
      res(`:${String(d).trim()}`);
    });
  });
  return { display, stop: () => proc.kill("SIGTERM") };
}

async function startDesk(display, home, extra) {
  const controlDir = join(home, "control");
  const socket = join(controlDir, "control.sock");
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    KIV_AUDIO_HOME: join(home, "audio"),
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    NO_AT_BRIDGE: "1",
    // Loopback only: the built-in update feed is replaced by a port nothing listens on.
    KIV_UPDATE_FEED: "http://127.0.0.1:9/kiv-desktop/latest.json",
  };
  const proc = spawn(DESK, [`--test-control=${controlDir}`, ...extra], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  for (let i = 0; i < 150 && !existsSync(socket); i++) await sleep(100);
  if (!existsSync(socket)) throw new Error(`kiv-desk opened no control socket: ${stderr}`);
  const conn = createConnection(socket);
  await new Promise((r, j) => conn.once("connect", r).once("error", j));
  let buffer = "";
  const waiting = [];
  conn.on("data", (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      waiting.shift()?.(JSON.parse(line));
    }
  });
  const call = (req) =>
    new Promise((r, j) => {
      const timer = setTimeout(() => j(new Error(`no answer to ${JSON.stringify(req).slice(0, 80)}`)), 30000);
      waiting.push((v) => {
        clearTimeout(timer);
        r(v);
      });
      conn.write(`${JSON.stringify(req)}\n`);
    });
  const js = async (body) => {
    const r = await call({ op: "js", body });
    if (!r.ok) throw new Error(r.error);
    return r.value;
  };
  const waitFor = async (test, what, ms = 30000) => {
    const end = Date.now() + ms;
    let seen = "";
    while (Date.now() < end) {
      seen = await js("return document.body.innerText");
      if (test(seen)) return seen;
      await sleep(250);
    }
    throw new Error(`${what} did not appear; the page shows: ${seen}\n${stderr.slice(-2000)}`);
  };
  return {
    js,
    waitFor,
    waitForText: (text, ms) => waitFor((s) => s.includes(text), `"${text}"`, ms),
    click: (label) =>
      js(`const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === ${JSON.stringify(label)});
          if (!b) throw new Error("no button ${label.replace(/"/g, "")}"); b.click(); return true;`),
    stderr: () => stderr,
    async stop() {
      conn.destroy();
      proc.kill("SIGTERM");
      await Promise.race([new Promise((r) => proc.once("exit", r)), sleep(10000)]);
      if (proc.exitCode === null) proc.kill("SIGKILL");
    },
  };
}

/** A screenshot of the whole virtual screen, when KIV_SHOTS names a folder (for looking, not asserting). */
async function shot(display, name) {
  if (!process.env.KIV_SHOTS) return;
  await sleep(500); // the web view paints after the text is in place
  spawnSync("import", ["-display", display, "-window", "root", join(process.env.KIV_SHOTS, `desk-${name}.png`)]);
}

const SIGN_UP = `
  const tick = () => new Promise((r) => setTimeout(r, 100));
  const button = (text, type = "button") => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text && b.type === type);
  const fill = (label, value) => {
    const input = [...document.querySelectorAll("label")].find((l) => l.textContent.startsWith(label)).querySelector("input");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  button("Continue with email").click(); await tick();
  button("Create account").click(); await tick();
  fill("First name", "Nia"); fill("Email", "nia.calls@example.com"); fill("Password", "a desk password"); await tick();
  button("Create account", "submit").click();
`;

describe("a call in kiv-desk with the real engine", { timeout: 300000, skip: missing ? `${missing} is missing` : false }, () => {
  let standin = null;
  let portBusy = null;
  let display;
  let desk;
  let home;

  before(async () => {
    try {
      standin = await startStandin(["--port", String(STANDIN_PORT), "--set", "notetaker.server_coach=on"]);
    } catch (err) {
      portBusy = `the stand-in could not listen on ${STANDIN_PORT}: ${err.message.split("\n")[0]}`;
      return;
    }
    home = mkdtempSync(join(tmpdir(), "kiv-desk-call-"));
    mkdirSync(join(home, "run"), { mode: 0o700 });
    const models = join(home, "audio/models");
    mkdirSync(models, { recursive: true });
    // The test model stands in for the catalogue's: already on disk, proven by its digest.
    const file = "ggml-test-q8_0.bin";
    symlinkSync(MODEL, join(models, file));
    const sha256 = createHash("sha256").update(readFileSync(MODEL)).digest("hex");
    const catalog = join(home, "catalog.json");
    writeFileSync(catalog, JSON.stringify([{ name: "test-q8_0", file, size: statSync(MODEL).size, url: "http://127.0.0.1:9/unused", sha256 }]));
    copyFileSync(join(CLIPS, "speech_6s.wav"), join(home, "them.wav"));
    copyFileSync(join(CLIPS, "speech_2p1s.wav"), join(home, "you.wav"));
    display = await startDisplay();
    desk = await startDesk(display.display, home, [
      `--test-capture=file:${join(home, "them.wav")},${join(home, "you.wav")}`,
      `--test-catalog=${catalog}`,
    ]);
  });

  after(async () => {
    await desk?.stop();
    display?.stop();
    await standin?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it("takes a call: lines on the live screen, a coach line, saved notes, every segment stored once", async (t) => {
    if (portBusy) return t.skip(portBusy);
    await desk.waitForText("Continue with email");
    await desk.js(SIGN_UP);
    await desk.waitForText("Signals");
    // The call's client comes from the CRM's book, where a setter adds contacts.
    const clientId = await desk.js(`
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const res = await fetch("http://127.0.0.1:${STANDIN_PORT}/api/clients/contacts", {
        method: "POST", headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
        body: JSON.stringify({ firstName: "Maria", lastName: "Lopez", state: "TX" }) });
      return res.status === 201 ? (await res.json()).client.id : "status " + res.status;`);
    assert.match(clientId, /^[0-9a-f-]{36}$/);

    await desk.js("location.hash = '#/notetaker?ask=1'");
    await desk.waitForText("Start without a client");
    await shot(display.display, "start");
    await desk.js(`location.hash = '#/notetaker?clientId=${clientId}'`);
    await desk.waitForText("They know. Start notes");
    await shot(display.display, "notice");
    await desk.click("They know. Start notes");
    await desk.waitForText("Stop and save");
    await desk.waitForText("Rec", 60000);
    await desk.click("Transcript");
    // The engine's own final lines (from both recordings, through the test model) reach the screen.
    const sides = await (async () => {
      const end = Date.now() + 180000;
      let seen = [];
      while (Date.now() < end) {
        seen = await desk.js("return [...document.querySelectorAll('.nt-line:not(.draft)')].map((p) => p.className)");
        if (seen.some((c) => c.includes("them")) && seen.some((c) => c.includes("you"))) return seen;
        await sleep(500);
      }
      throw new Error(`final lines of both sides did not reach the live screen (${seen}): ${desk.stderr().slice(-2000)}`);
    })();
    assert.ok(sides.length >= 2);
    await shot(display.display, "transcript");
    // The test model cannot hear real words, so the client's sentence naming a pension comes through
    // the shell's own event path, as the engine's lines do.
    await desk.js(`window.__KIV__.__emit("kiv-audio", { type: "line", id: 100000, side: "them", final: true, atMs: 9000,
      text: "I have a small pension from the county and a 401k from my old job." }); return true;`);
    await desk.click("Coach");
    await desk.waitForText("Ask who helps them with that account today.");
    await shot(display.display, "coach");

    await desk.click("Stop and save");
    const saved = await desk.waitFor((s) => /Saved: the note/.test(s) || s.includes("Could not save"), "the saved message", 60000);
    assert.match(saved, /Saved: the note/);
    await shot(display.display, "saved");

    // Every segment the page made is stored, once, in order, and the journal entry is done.
    const stored = await desk.js(`
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const h = { Authorization: "Bearer " + token };
      const list = await (await fetch("http://127.0.0.1:${STANDIN_PORT}/api/kiv/notetaker/sessions?view=default", { headers: h })).json();
      const id = list.items[0].session_id;
      const segs = await (await fetch("http://127.0.0.1:${STANDIN_PORT}/api/kiv/notetaker/" + id + "/segments", { headers: h })).json();
      return { id, summary: list.items[0].summary, client: list.items[0].client_name, segs: segs.items };`);
    assert.equal(stored.client, "Maria Lopez");
    assert.ok(stored.segs.length >= 2, `segments: ${JSON.stringify(stored.segs)}`);
    assert.deepEqual(stored.segs.map((s) => s.seq), stored.segs.map((_, i) => i + 1), "numbered 1..n, none twice");
    assert.ok(stored.segs.some((s) => s.text.includes("small pension from the county")));
    const db = spawnSync("sqlite3", [join(standin.dataDir, "notetaker.sqlite3"), `SELECT COUNT(*), COUNT(DISTINCT seq) FROM nt_segments WHERE session_id = '${stored.id}'`]);
    if (db.status === 0) assert.equal(String(db.stdout).trim(), `${stored.segs.length}|${stored.segs.length}`);
    assert.match(stored.summary, /^Talked with Maria Lopez about their Pension and 401\(k\)\./);
    const journal = join(home, "audio/Notetaker");
    const left = existsSync(journal) ? readdirSync(journal) : [];
    assert.deepEqual(left, [], "the journal entry is done once the notes are filed");
    await desk.click("See call notes");
    await desk.waitForText("Maria Lopez");
    await shot(display.display, "call-notes");
  });
});
