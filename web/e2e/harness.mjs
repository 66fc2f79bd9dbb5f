// Starts the stand-in backend serving the built page on a free loopback port, and Debian's
// chromium through playwright-core. Every wait is bounded.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = resolve(here, "..");
const STANDIN = process.env.KIV_STANDIN ?? resolve(WEB_DIR, "../build/tools/standin/kiv-standin");
const CHROMIUM = process.env.KIV_CHROMIUM ?? "/usr/bin/chromium";

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Starts kiv-standin with a fresh data folder; resolves once it listens. */
export async function startStandin(extraArgs = [], dist = join(WEB_DIR, "dist")) {
  if (!existsSync(STANDIN)) throw new Error(`kiv-standin not found at ${STANDIN}; build it first`);
  if (!existsSync(join(dist, "index.html"))) throw new Error("web/dist is missing; run npm run build first");
  const dataDir = mkdtempSync(join(tmpdir(), "kiv-standin-"));
  const proc = spawn(STANDIN, ["--port", "0", "--data", dataDir, "--static", dist, ...extraArgs], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`kiv-standin did not start: ${stderr}`)), 15000);
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    proc.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`kiv-standin exited with ${code}: ${stderr}`));
    });
  });
  return {
    url,
    dataDir,
    /** What the stand-in wrote to its log so far (it prints links it cannot mail there). */
    log: () => stderr,
    async stop() {
      if (proc.exitCode === null) {
        const exited = new Promise((r) => proc.once("exit", r));
        proc.kill("SIGTERM");
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
        if (proc.exitCode === null) proc.kill("SIGKILL");
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** The page built with extra build settings into a folder of its own; remove it when done. */
export async function buildPage(env) {
  const out = mkdtempSync(join(tmpdir(), "kiv-dist-"));
  await new Promise((resolveBuild, reject) => {
    const p = spawn("npx", ["vite", "build", "--outDir", out, "--emptyOutDir", "--logLevel", "error"], {
      cwd: WEB_DIR,
      env: { ...process.env, ...env },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let err = "";
    p.stderr.on("data", (d) => (err += d));
    const timer = setTimeout(() => p.kill("SIGKILL"), 120000);
    p.on("exit", (code) => {
      clearTimeout(timer);
      code === 0 ? resolveBuild() : reject(new Error(`vite build failed: ${err}`));
    });
  });
  return out;
}

/** A browser with a fresh profile folder; `timezoneId` sets the zone its pages live in. */
export async function startBrowser({ timezoneId } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "kiv-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    timeout: 30000,
    ...(timezoneId ? { timezoneId } : {}),
  });
  context.setDefaultTimeout(15000);
  return {
    context,
    async stop() {
      await Promise.race([context.close(), new Promise((r) => setTimeout(r, 10000))]);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
