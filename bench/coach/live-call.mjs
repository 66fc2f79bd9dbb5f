#!/usr/bin/env node
// Benchmark: a 30-minute two-track call (about 600 utterances, each growing through drafts) fed to
// LiveCorvin the way the live call feeds it: every transcript update hands over all lines so far.
// Reports the time per update (median, 99th percentile, max). Run by hand:
//   (cd web && npm run build)   # builds web/dist-tools/coach.mjs
//   node bench/coach/live-call.mjs [--utterances N] [--rounds R]
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath, pathToFileURL } from "node:url";

const args = process.argv.slice(2);
const arg = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const UTTERANCES = arg("--utterances", 600);
const ROUNDS = arg("--rounds", 3);
const CALL_S = 30 * 60;

const lib = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "web", "dist-tools", "coach.mjs");
if (!existsSync(lib)) {
  console.error(`missing ${lib}: run "npm run build" in web/ first`);
  process.exit(1);
}
const { LiveCorvin, CARD_EXAMPLES } = await import(pathToFileURL(lib).href);

// Client sentences: every card's own examples (so cards fire through the call) and plain talk.
const clientPool = [
  ...Object.values(CARD_EXAMPLES).flatMap((e) => [...e.fires, ...e.quiet]),
  "Well, it has been a long week with the grandkids over, you know how it is.",
  "We are doing fine, thank you for asking, the weather has been nice out here.",
  "I honestly never thought much about any of this until my sister brought it up last year.",
];
const agentPool = [
  "Hi, this is Dana with Harbor Life, calling about the form you sent in.",
  "That makes sense. Can you tell me a little more about that?",
  "And what do you do for work these days?",
  "Got it. Where is most of the retirement money sitting today?",
  "Would 10 minutes with our specialist to look at that help?",
  "Okay, I hear you. What matters most to you about it?",
  "Do you have a 401k through work, or anything from an old job?",
  "So you'd be earning a better rate than the bank is paying you.",
];

// Deterministic pseudo-random numbers so every run replays the same call.
let seed = 12345;
const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const pick = (xs) => xs[Math.floor(rand() * xs.length)];

function buildCall() {
  const updates = [];
  const lines = [];
  const step = (CALL_S * 1000) / UTTERANCES;
  for (let i = 0; i < UTTERANCES; i++) {
    const side = i % 2 === 0 ? "you" : "them";
    const text = side === "you" ? pick(agentPool) : pick(clientPool);
    const words = text.split(" ");
    const atMs = Math.round(i * step);
    const draftsAt = [0.3, 0.6, 0.85].map((f) => Math.max(1, Math.round(words.length * f)));
    for (const n of [...new Set(draftsAt)]) updates.push({ id: i, side, text: words.slice(0, n).join(" "), final: false, atMs });
    updates.push({ id: i, side, text, final: true, atMs });
    lines.push(null);
  }
  return updates;
}

function runOnce(updates) {
  const live = new LiveCorvin({ role: "setter", callLanguage: "both" });
  const byId = new Map();
  const times = [];
  let shown = 0;
  for (const u of updates) {
    byId.set(u.id, u);
    const lines = [...byId.values()];
    const t0 = performance.now();
    const line = live.onLines(lines);
    times.push(performance.now() - t0);
    if (line) shown++;
  }
  return { times, shown };
}

const updates = buildCall();
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
runOnce(updates); // warm-up
const all = [];
const best = new Array(updates.length).fill(Infinity);
let shown = 0;
for (let r = 0; r < ROUNDS; r++) {
  const res = runOnce(updates);
  all.push(...res.times);
  res.times.forEach((t, i) => (best[i] = Math.min(best[i], t)));
  shown = res.shown;
}
best.sort((a, b) => a - b);
all.sort((a, b) => a - b);
const fmt = (ms) => `${(ms * 1000).toFixed(1)} µs`;
console.log(`coach live call: ${UTTERANCES} utterances, ${updates.length} updates per call, ${ROUNDS} rounds, ${shown} lines shown per call`);
console.log(`per update: median ${fmt(pct(all, 50))}, p99 ${fmt(pct(all, 99))}, max ${fmt(all[all.length - 1])}`);
// The same update replayed in every round: its best time leaves out pauses from other processes on a busy machine.
console.log(`best of ${ROUNDS} per update: median ${fmt(pct(best, 50))}, p99 ${fmt(pct(best, 99))}, max ${fmt(best[best.length - 1])}`);
