// Start-up of the page alone in Debian's chromium, the single-bundle page of before the split
// ("old", built by old-page.sh) against today's (web/dist, "new"), interleaved. Every run has a
// fresh browser profile (a cold cache) and reports:
//   sign-in   ms from the navigation to the sign-in screen's "Continue with email" button;
//   script    kB of script the page had asked for before the button was in the document (what had
//             to be fetched and parsed for the first screen);
//   signals   ms from pressing "Sign in" to the signals screen, the form filled --typing-ms (default
//             2000) after the sign-in screen showed, as a person takes a few seconds to type;
//   total     kB of script fetched once the signals screen shows.
// Each page is served by its own kiv-standin, which holds one account made before the timed runs.
//
// Run by hand after building the page and kiv-standin:
//   node bench/startup/browser.mjs [--rounds 7] [--typing-ms 2000] [--old DIR] [--new DIR]
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../../web");
const { startStandin, CHROMIUM_FLAGS } = await import(join(web, "e2e/harness.mjs"));
const { chromium } = createRequire(join(web, "package.json"))("playwright-core");

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ROUNDS = Number(arg("rounds", "7"));
const TYPING_MS = Number(arg("typing-ms", "2000"));
const EMAIL = "bench@example.com";
const PASSWORD = "correct horse battery";
const WAIT = { timeout: 60000 };

const scratch = mkdtempSync(join(tmpdir(), "kiv-browser-bench-"));
let oldDir = arg("old", "");
if (!oldDir) {
  oldDir = join(scratch, "old-dist");
  console.error("browser bench: building the single-bundle page");
  execFileSync(join(here, "old-page.sh"), [oldDir], { stdio: ["ignore", "ignore", "inherit"] });
}
const pages = { old: oldDir, new: arg("new", join(web, "dist")) };

async function withBrowser(fn) {
  const profile = mkdtempSync(join(scratch, "profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.KIV_CHROMIUM ?? "/usr/bin/chromium",
    args: CHROMIUM_FLAGS,
    viewport: { width: 1440, height: 900 },
  });
  try {
    return await fn(context.pages()[0] ?? (await context.newPage()));
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const scriptKb = (page, untilMs) =>
  page.evaluate(
    (until) =>
      performance
        .getEntriesByType("resource")
        .filter((e) => /\.m?js(\?|$)/.test(e.name) && e.startTime <= until)
        .reduce((sum, e) => sum + e.decodedBodySize, 0) / 1024,
    untilMs,
  );

async function makeAccount(url) {
  await withBrowser(async (page) => {
    await page.goto(`${url}/`);
    await page.getByRole("button", { name: "Continue with email" }).click(WAIT);
    await page.getByRole("button", { name: "Create account", pressed: false }).click(WAIT);
    await page.getByLabel("First name").fill("Bench");
    await page.getByLabel("Last name").fill("Runner");
    await page.getByLabel("Email").fill(EMAIL);
    await page.getByLabel("Password").fill(PASSWORD);
    await page.locator('button[type="submit"]').click();
    await page.getByRole("heading", { name: "Signals" }).waitFor(WAIT);
  });
}

async function once(url) {
  return withBrowser(async (page) => {
    // The moment the button enters the document, seen from inside the page.
    await page.addInitScript(() => {
      const seen = () => [...document.querySelectorAll("button")].some((b) => b.textContent?.includes("Continue with email"));
      new MutationObserver((_, observer) => {
        if (seen()) {
          window.__benchSignInAt = performance.now();
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const t0 = Date.now();
    await page.goto(`${url}/`, { waitUntil: "commit" });
    await page.getByRole("button", { name: "Continue with email" }).waitFor(WAIT);
    const signIn = Date.now() - t0;
    const script = await scriptKb(page, await page.evaluate(() => window.__benchSignInAt ?? performance.now()));
    await page.waitForTimeout(TYPING_MS);
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByLabel("Email").fill(EMAIL);
    await page.getByLabel("Password").fill(PASSWORD);
    const t1 = Date.now();
    await page.locator('button[type="submit"]').click();
    await page.getByRole("heading", { name: "Signals" }).waitFor(WAIT);
    const signals = Date.now() - t1;
    const total = await scriptKb(page, Number.MAX_VALUE);
    return { signIn, script, signals, total };
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const standins = {};
try {
  for (const [name, dir] of Object.entries(pages)) {
    standins[name] = await startStandin([], dir);
    await makeAccount(standins[name].url);
  }
  const runs = { old: [], new: [] };
  for (let r = 1; r <= ROUNDS; r++) {
    for (const name of ["old", "new"]) {
      const m = await once(standins[name].url);
      runs[name].push(m);
      console.error(`round ${r} ${name}: ${JSON.stringify(m)}`);
    }
  }
  const rows = [
    ["sign-in screen, ms", "signIn"],
    ["script before it, kB", "script"],
    ["signals after sign-in, ms", "signals"],
    ["script in all by then, kB", "total"],
  ];
  console.log(`median of ${ROUNDS}`.padEnd(28) + "old".padStart(10) + "new".padStart(10) + "new/old".padStart(10));
  for (const [label, key] of rows) {
    const o = median(runs.old.map((x) => x[key]));
    const n = median(runs.new.map((x) => x[key]));
    console.log(label.padEnd(28) + o.toFixed(0).padStart(10) + n.toFixed(0).padStart(10) + (n / o).toFixed(2).padStart(10));
  }
} finally {
  for (const s of Object.values(standins)) await s.stop();
  rmSync(scratch, { recursive: true, force: true });
}
