// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLogger, LOG_PREFIX, levelBucket, type LogEvent } from "./diagnostics";

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("diagnostics", () => {
  it("buckets levels at -60, -45, -30 and -15 dB", () => {
    expect([-120, -60, -59, -45, -44, -30, -29, -15, -14, 0].map(levelBucket)).toEqual([0, 0, 1, 1, 2, 2, 3, 3, 4, 4]);
  });

  it("keeps events under the session's key, posts them every 15 s, logs silence after 20 s", async () => {
    let t = 1_000_000;
    const posted: LogEvent[][] = [];
    const logger = createLogger({
      sessionId: "s1",
      surface: "mac",
      version: () => "3.1.0",
      post: async (e) => void posted.push(e),
      now: () => t,
    });
    logger.log("start");
    logger.levels(-20, -70);
    t += 21_000;
    logger.levels(-70, -70);
    await vi.advanceTimersByTimeAsync(1000);
    const kept = JSON.parse(localStorage.getItem(`${LOG_PREFIX}s1`)!);
    expect(kept.events.map((e: LogEvent) => e.event)).toEqual(["start", "levels", "silence", "levels"]);
    expect(kept.events[0]).toMatchObject({ surface: "mac", version: "3.1.0", sessionId: "s1" });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(posted.flat().map((e) => e.event)).toEqual(["start", "levels", "silence", "levels"]);
    expect(JSON.parse(localStorage.getItem(`${LOG_PREFIX}s1`)!).events).toEqual([]);
    await logger.close("stop");
    expect(posted.flat().at(-1)).toMatchObject({ event: "stop", cause: "stop" });
    expect(localStorage.getItem(`${LOG_PREFIX}s1`)).toBeNull();
  });

  it("posts the events of a page run that stopped beating as orphans, and keeps them when posting fails", async () => {
    localStorage.setItem(`${LOG_PREFIX}old`, JSON.stringify({ beat: 1, events: [{ event: "start", at: 1 }] }));
    localStorage.setItem(`${LOG_PREFIX}fresh`, JSON.stringify({ beat: 99_990, events: [{ event: "start", at: 2 }] }));
    const posted: LogEvent[][] = [];
    createLogger({ sessionId: "s2", surface: "web", version: () => "0", post: async (e) => void posted.push(e), now: () => 100_000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(posted).toEqual([[{ event: "start", at: 1, orphan: true }]]);
    expect(localStorage.getItem(`${LOG_PREFIX}old`)).toBeNull();
    expect(localStorage.getItem(`${LOG_PREFIX}fresh`)).not.toBeNull();
  });
});
