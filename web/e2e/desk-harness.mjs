// Driving the real kiv-desk under a virtual display: Xvfb on a display of its own, the program with
// its test control channel, screenshots for looking, and the sign-up the desk tests start with.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { WEB_DIR } from "./harness.mjs";

export const ROOT = resolve(WEB_DIR, "..");
export const DESK = process.env.KIV_DESK ?? join(ROOT, "build/shell/kiv-desk");
export const MODEL = process.env.KIV_TEST_MODEL ?? join(ROOT, "build/speech-models/q8_0.bin");
export const CLIPS = process.env.KIV_SPEECH_CLIPS ?? resolve(ROOT, "../shared/speech-reference/audio");
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A fresh home for kiv-desk with the build's test speech model already on disk, proven by its
 * digest in a catalogue of its own (pass `--test-catalog=${catalog}`). */
export function testEngineHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(join(home, "run"), { mode: 0o700 });
  const models = join(home, "audio/models");
  mkdirSync(models, { recursive: true });
  const file = "ggml-test-q8_0.bin";
  symlinkSync(MODEL, join(models, file));
  const sha256 = createHash("sha256").update(readFileSync(MODEL)).digest("hex");
  const catalog = join(home, "catalog.json");
  writeFileSync(catalog, JSON.stringify([{ name: "test-q8_0", file, size: statSync(MODEL).size, url: "http://127.0.0.1:9/unused", sha256 }]));
  return { home, catalog };
}

/** Removes a test home; the web engine's helper processes may still write their caches for a
 * moment after the program has ended. */
export async function removeHome(home) {
  for (let i = 0; ; i++) {
    try {
      rmSync(home, { recursive: true, force: true });
      return;
    } catch (err) {
      if (i >= 50) throw err;
      await sleep(200);
    }
  }
}

/** Xvfb on a free display it picks itself. */
export async function startDisplay() {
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

/**
 * The test control channel of a kiv-desk that is starting: waits for its socket, then gives the
 * channel's requests (`call`), a script in the main window (`js`) and a wait for the page's text.
 * `stderr` gives the program's output so far, for the failure messages.
 */
export async function openControl(socket, stderr, answerMs = 30000) {
  for (let i = 0; i < 150 && !existsSync(socket); i++) await sleep(100);
  if (!existsSync(socket)) throw new Error(`kiv-desk opened no control socket: ${stderr()}`);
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
      const timer = setTimeout(() => j(new Error(`no answer to ${JSON.stringify(req).slice(0, 80)}`)), answerMs);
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
    throw new Error(`${what} did not appear; the page shows: ${seen}\n${stderr().slice(-2000)}`);
  };
  return { conn, call, js, waitFor };
}

export async function startDesk(display, home, extra) {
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
  // A socket left by a killed run must not pass for the new one.
  rmSync(socket, { force: true });
  const proc = spawn(DESK, [`--test-control=${controlDir}`, ...extra], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const { conn, call, js, waitFor } = await openControl(socket, () => stderr);
  return {
    js,
    waitFor,
    waitForText: (text, ms) => waitFor((s) => s.includes(text), `"${text}"`, ms),
    click: (label) =>
      js(`const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === ${JSON.stringify(label)});
          if (!b) throw new Error("no button ${label.replace(/"/g, "")}"); b.click(); return true;`),
    stderr: () => stderr,
    proc,
    /** The control channel's own requests ("window", "panel", "quit", ...). */
    control: call,
    async stop() {
      conn.destroy();
      proc.kill("SIGTERM");
      await Promise.race([new Promise((r) => proc.once("exit", r)), sleep(10000)]);
      if (proc.exitCode === null) proc.kill("SIGKILL");
    },
  };
}

/** A screenshot of the whole virtual screen, when KIV_SHOTS names a folder (for looking, not asserting). */
export async function shot(display, name) {
  if (!process.env.KIV_SHOTS) return;
  await sleep(500); // the web view paints after the text is in place
  spawnSync("import", ["-display", display, "-window", "root", join(process.env.KIV_SHOTS, `desk-${name}.png`)]);
}

/** The same through the program's own control channel (no ImageMagick needed). */
export async function deskShot(desk, name) {
  if (!process.env.KIV_SHOTS) return;
  await sleep(500);
  await desk.control({ op: "screenshot", path: join(process.env.KIV_SHOTS, `desk-${name}.png`) });
}

/** Signs a new member up on the sign-in screen. */
export const signUpScript = (first, email) => `
  const tick = () => new Promise((r) => setTimeout(r, 100));
  const button = (text, type = "button") => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text && b.type === type);
  const fill = (label, value) => {
    const input = [...document.querySelectorAll("label")].find((l) => l.textContent.startsWith(label)).querySelector("input");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  button("Continue with email").click(); await tick();
  button("Create account").click(); await tick();
  fill("First name", ${JSON.stringify(first)}); fill("Email", ${JSON.stringify(email)}); fill("Password", "a desk password"); await tick();
  button("Create account", "submit").click();
`;
