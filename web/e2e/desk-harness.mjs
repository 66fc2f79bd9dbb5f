// The real program under test: Xvfb on a display it picks itself, kiv-desk driven through its
// test-only control socket, and a private D-Bus session bus for tests that need one. Every wait is
// bounded.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { createConnection } from "node:net";
import { join, resolve } from "node:path";
import { WEB_DIR } from "./harness.mjs";

export const DESK = process.env.KIV_DESK ?? resolve(WEB_DIR, "../build/shell/kiv-desk");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

/** A session bus of the test's own, listening in `dir`; gives its address. */
export async function startSessionBus(dir) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const proc = spawn(
    "dbus-daemon",
    ["--session", "--nofork", "--nopidfile", `--address=unix:path=${join(dir, "bus")}`, "--print-address=1"],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  const address = await new Promise((res, rej) => {
    const t = setTimeout(() => rej(new Error("dbus-daemon did not start")), 10000);
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) {
        clearTimeout(t);
        res(out.trim().split("\n")[0]);
      }
    });
    proc.once("exit", (code) => rej(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { address, stop: () => proc.kill("SIGTERM") };
}

/** kiv-desk on `display` with its data under `home`; `env` adds to (or overrides) its environment. */
export async function startDesk(display, home, { args = [], env: extraEnv = {} } = {}) {
  const controlDir = join(home, "control");
  const socket = join(controlDir, "control.sock");
  mkdirSync(join(home, "run"), { recursive: true, mode: 0o700 });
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
    ...extraEnv,
  };
  const proc = spawn(DESK, [`--test-control=${controlDir}`, ...args], { env, stdio: ["ignore", "ignore", "pipe"] });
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
    call,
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

/** A page script that makes an account on the sign-in screen (run through the control socket). */
export function signUpScript(firstName, email, password = "a desk password") {
  return `
  const tick = () => new Promise((r) => setTimeout(r, 100));
  const button = (text, type = "button") => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text && b.type === type);
  const fill = (label, value) => {
    const input = [...document.querySelectorAll("label")].find((l) => l.textContent.startsWith(label)).querySelector("input");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  button("Continue with email").click(); await tick();
  button("Create account").click(); await tick();
  fill("First name", ${JSON.stringify(firstName)}); fill("Email", ${JSON.stringify(email)}); fill("Password", ${JSON.stringify(password)}); await tick();
  button("Create account", "submit").click();
`;
}
