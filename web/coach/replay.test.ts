// The replay tool as support runs it: the real script, on the built coach, on recorded calls.
import { execFileSync, spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, test } from "vitest";
import { TELLING_ROWS } from "./testing/fixture-cards";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..");
const script = join(web, "bin", "coach-replay");
const calls = join(here, "testing", "calls");

function replay(args: string[], input?: string) {
  const r = spawnSync(process.execPath, [script, ...args], { cwd: web, input, encoding: "utf8", timeout: 60_000 });
  const lines = r.stdout.trim().split("\n").filter(Boolean).map((l) => JSON.parse(l));
  return { code: r.status, stderr: r.stderr, hits: lines.filter((l) => !l.summary), summary: lines.find((l) => l.summary)?.summary };
}

beforeAll(() => {
  // Always rebuild: the script must run the coach as it is now, cards included.
  execFileSync(process.execPath, [join(web, "node_modules", "vite", "bin", "vite.js"), "build", "--config", "vite.tools.config.ts", "--logLevel", "error"], { cwd: web, stdio: "pipe" });
}, 120_000);

describe("coach-replay", () => {
  test("the telling rows each show their line exactly once, by trigger", () => {
    const setting = replay([join(calls, "telling-setting.jsonl")]);
    const selling = replay(["--lane", "selling", join(calls, "telling-selling.jsonl")]);
    expect(setting.code).toBe(0);
    expect(selling.code).toBe(0);
    const shown = [...setting.hits, ...selling.hits].filter((h) => h.shown);
    for (const row of TELLING_ROWS) {
      const mine = shown.filter((h) => h.id === row.id);
      expect(mine.map((h) => [h.line, h.via]), row.id).toEqual([[row.coach_line, "trigger"]]);
    }
    expect(setting.summary).toEqual({ heldBack: { cooldown: 0, cap: 0 }, droppedNoTrack: 0, quieted: { rapport: 0, voicemail: 0, paperwork: 0 }, speakerState: "ok" });
  });

  test("reads standard input, reports malformed lines by number and goes on", () => {
    const input = [
      "{not json",
      JSON.stringify({ track: "them", uttId: 1, text: 7, nowS: 30 }),
      JSON.stringify({ track: "them", uttId: 2, text: "I do have a small pension from the county.", nowS: -1 }),
      "[1,2]",
      "",
      JSON.stringify({ track: "them", uttId: 3, text: "I do have a small pension from the county.", nowS: 30, final: true }),
    ].join("\n");
    const r = replay([], input);
    expect(r.code).toBe(0);
    const errs = r.stderr.trim().split("\n");
    expect(errs.map((e) => /line (\d+)/.exec(e)?.[1])).toEqual(["1", "2", "3", "4"]);
    expect(errs.every((e) => e.startsWith("coach-replay: line ") && e.endsWith("skipped"))).toBe(true);
    expect(r.hits.map((h) => [h.uttId, h.id, h.via, h.money])).toEqual([[3, "fm-pension", "trigger", "check"]]);
    expect(Object.keys(r.hits[0])).toEqual(["uttId", "nowS", "id", "line", "pattern", "shown", "heldBackBy", "via", "money"]);
  });

  test("one-track input is refused unless the source or flag allows it", () => {
    const line = JSON.stringify({ uttId: 1, text: "I do have a small pension from the county.", nowS: 40, final: true });
    const refused = replay([], line);
    expect(refused.hits).toEqual([]);
    expect(refused.summary).toMatchObject({ droppedNoTrack: 1, speakerState: "needs-two-track" });
    for (const flags of [["--source", "oneTrack"], ["--speaker-free"]]) {
      const ok = replay(flags, line);
      expect(ok.hits.map((h) => h.id), flags.join(" ")).toEqual(["fm-pension"]);
      expect(ok.summary.speakerState).toBe("ok");
    }
  });

  test("Spanish calls show the Spanish line", () => {
    const r = replay(["--language", "es"], JSON.stringify({ track: "them", uttId: 1, text: "Tengo una pensión pequeña del condado.", nowS: 40, final: true }));
    expect(r.hits).toHaveLength(1);
    expect(r.hits[0]).toMatchObject({ id: "fm-pension", lang: "es", shown: true });
    expect(r.hits[0].line).not.toBe(TELLING_ROWS[0].coach_line);
  });

  test.each([
    [["--lane", "middle"], /--lane must be one of setting, selling/],
    [["--bogus"], /unknown flag --bogus/],
    [["/nonexistent/call.jsonl"], /cannot read \/nonexistent\/call\.jsonl/],
  ])("refuses %j clearly", (args, msg) => {
    const r = replay(args as string[], "");
    expect(r.code).not.toBe(0);
    expect(r.stderr).toMatch(msg);
  });
});
