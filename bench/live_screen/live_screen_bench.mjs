// The live call screen through a long call: feeds a 60-minute two-sided call of note-taker events
// (levels every 125 ms, drafts every 2 s of speech, a final line per sentence) into the built page
// in Debian's chromium, and reports the time each update takes (event handled, screen rendered and
// laid out) and the page's memory as the call goes on.
//
// Run by hand, after `cd web && npm run build` and building kiv-standin:
//   node bench/live_screen/live_screen_bench.mjs [--minutes 60] [--view transcript|coach]
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../../web");
const { startStandin, CHROMIUM_FLAGS } = await import(join(web, "e2e/harness.mjs"));
const { fakeEngine } = await import(join(web, "e2e/fake-engine.mjs"));
const { chromium } = createRequire(join(web, "package.json"))("playwright-core");

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const MINUTES = Number(arg("minutes", "60"));
const VIEW = arg("view", "transcript");

const standin = await startStandin();
const profile = mkdtempSync(join(tmpdir(), "kiv-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.KIV_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: [...CHROMIUM_FLAGS, "--js-flags=--expose-gc", "--enable-precise-memory-info"],
});
context.setDefaultTimeout(20000);
await context.addInitScript(fakeEngine);
const page = await context.newPage();
try {
  await page.goto(`${standin.url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByRole("button", { name: "Create account", pressed: false }).click();
  await page.getByLabel("First name").fill("Bench");
  await page.getByLabel("Email").fill("bench@example.com");
  await page.getByLabel("Password").fill("a good password");
  await page.locator('button[type="submit"]').click();
  await page.getByRole("heading", { name: "Signals" }).waitFor();
  await page.goto(`${standin.url}/#/notetaker?ask=1`);
  await page.getByRole("button", { name: "Start without a client" }).click();
  await page.getByRole("button", { name: "I said it. Start notes" }).click();
  await page.getByRole("button", { name: "Stop and save" }).waitFor();
  if (VIEW === "transcript") await page.getByRole("button", { name: "Transcript" }).click();

  const result = await page.evaluate(async (minutes) => {
    const emit = (ev) => window.__fakeEngine.emit(ev);
    const gc = () => (typeof window.gc === "function" ? window.gc() : undefined);
    const heap = () => performance.memory?.usedJSHeapSize ?? 0;
    // Words people say: enough variety that texts are not shared between lines.
    const WORDS = ("we have about two hundred thousand in the 401k and a pension from the county my wife " +
      "retires next year and we worry about taxes the CD comes due in March what time works for you " +
      "morning or afternoon I do not know who helps us with that account today").split(" ");
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const sentence = () => Array.from({ length: 6 + Math.floor(rand() * 14) }, () => WORDS[Math.floor(rand() * WORDS.length)]).join(" ") + ".";
    const settle = async () => {
      for (let i = 0; i < 4; i++) await Promise.resolve();
      void document.body.offsetHeight;
    };
    const times = { levels: [], draft: [], final: [] };
    const timed = async (kind, ev) => {
      const t0 = performance.now();
      emit(ev);
      await settle();
      times[kind].push(performance.now() - t0);
    };
    gc();
    await new Promise((r) => setTimeout(r, 200));
    const heapStart = heap();
    const samples = [];
    let id = 0;
    let textBytes = 0;
    let lines = 0;
    // The call on a 125 ms clock: the sides take turns of one to three sentences; a sentence is
    // about 1 s of speech per 3 words, with a draft every 2 s of it and the final 1.2 s after.
    const endMs = minutes * 60000;
    let side = "them";
    let turnLeft = 0;
    let current = null; // { id, side, text, words, startMs, endMs, nextDraftMs }
    let pauseUntil = 0;
    for (let t = 0; t < endMs; t += 125) {
      const speaking = current !== null;
      await timed("levels", {
        type: "levels",
        them: speaking && current.side === "them" ? -20 - rand() * 10 : -70,
        you: speaking && current.side === "you" ? -22 - rand() * 10 : -72,
        paused: false,
      });
      if (!current && t >= pauseUntil) {
        if (turnLeft <= 0) {
          side = side === "them" ? "you" : "them";
          turnLeft = 1 + Math.floor(rand() * 3);
        }
        const text = sentence();
        const words = text.split(" ").length;
        current = { id: id++, side, text, words, startMs: t, endMs: t + (words / 3) * 1000, nextDraftMs: t + 2000 };
      }
      if (current && t >= current.nextDraftMs && t < current.endMs) {
        const said = Math.max(1, Math.floor(((t - current.startMs) / (current.endMs - current.startMs)) * current.words));
        await timed("draft", {
          type: "line", id: current.id, side: current.side, final: false, atMs: current.startMs,
          text: current.text.split(" ").slice(0, said).join(" "),
        });
        current.nextDraftMs += 2000;
      }
      if (current && t >= current.endMs + 1200) {
        await timed("final", { type: "line", id: current.id, side: current.side, final: true, atMs: current.startMs, text: current.text });
        textBytes += current.text.length * 2;
        lines++;
        turnLeft--;
        current = null;
        pauseUntil = t + 300 + rand() * 900;
      }
      if (t > 0 && t % 600000 === 0) {
        gc();
        await new Promise((r) => setTimeout(r, 50));
        samples.push({ minute: t / 60000, heap: heap(), lines, textBytes });
      }
    }
    gc();
    await new Promise((r) => setTimeout(r, 200));
    const heapEnd = heap();
    const pct = (arr, p) => {
      const s = [...arr].sort((a, b) => a - b);
      return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
    };
    const summary = Object.fromEntries(
      Object.entries(times).map(([k, v]) => [k, { n: v.length, p50: pct(v, 50), p99: pct(v, 99), max: Math.max(...v) }]),
    );
    const all = Object.values(times).flat();
    return {
      summary,
      all: { n: all.length, p50: pct(all, 50), p99: pct(all, 99), max: Math.max(...all) },
      heapStart,
      heapEnd,
      lines,
      textBytes,
      samples,
      nodes: document.getElementsByTagName("*").length,
    };
  }, MINUTES);

  const ms = (v) => `${v.toFixed(2)} ms`;
  const mb = (v) => `${(v / 1048576).toFixed(1)} MB`;
  console.log(`live screen, ${MINUTES} min two-sided call, ${VIEW} view: ${result.lines} final lines, ${result.all.n} updates`);
  for (const [k, v] of Object.entries(result.summary))
    console.log(`  ${k.padEnd(7)} n=${String(v.n).padStart(6)}  p50 ${ms(v.p50)}  p99 ${ms(v.p99)}  max ${ms(v.max)}`);
  console.log(`  all     n=${String(result.all.n).padStart(6)}  p50 ${ms(result.all.p50)}  p99 ${ms(result.all.p99)}  max ${ms(result.all.max)}`);
  console.log(`  JS heap: start ${mb(result.heapStart)}, end ${mb(result.heapEnd)} (growth ${mb(result.heapEnd - result.heapStart)}); transcript text ${(result.textBytes / 1024).toFixed(0)} KB; DOM elements ${result.nodes}`);
  for (const s of result.samples) console.log(`    at ${String(s.minute).padStart(2)} min: heap ${mb(s.heap)}, ${s.lines} lines`);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  await standin.stop();
}
