import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ASKED_KEY, askPermissionOnce, cancelMeetingReminders, HANDLED_KEY, REFRESH_MS, startReminderListener, type ReminderIO,
} from "./listener";
import type { BookedCall } from "./schedule";

const MIN = 60_000;
const T = Date.parse("2027-01-04T15:00:00.000Z");

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
}

/** A listener over calls the test changes, recording what it shows and closes. */
function rig(storage = memoryStorage(), allowed = { now: true }) {
  let calls: BookedCall[] = [{ id: "m1", personId: "p1", name: "Ann Lee", at: new Date(T).toISOString() }];
  const shown: string[] = [];
  const closed: string[] = [];
  const opened: string[] = [];
  const clicks: (() => void)[] = [];
  const io: ReminderIO = {
    loadCalls: async () => calls,
    now: () => Date.now(),
    timeOf: () => "3:00 PM",
    canNotify: () => allowed.now,
    show: (text, tag, onClick) => {
      shown.push(text);
      clicks.push(onClick);
      return { close: () => closed.push(tag) };
    },
    open: (c) => opened.push(c.personId),
    storage,
  };
  return { io, shown, closed, opened, clicks, storage, setCalls: (c: BookedCall[]) => (calls = c) };
}

describe("the reminder listener", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T - 15 * MIN);
  });
  afterEach(() => {
    cancelMeetingReminders();
    vi.useRealTimers();
  });

  it("reminds ten minutes before and at the time, once each, and a restart repeats neither", async () => {
    const r = rig();
    const first = startReminderListener(r.io);
    await vi.advanceTimersByTimeAsync(4 * MIN);
    expect(r.shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(MIN + 1000);
    expect(r.shown).toEqual(["Call with Ann Lee at 3:00 PM"]);
    first.stop();

    const again = rig(r.storage);
    startReminderListener(again.io);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(again.shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(5 * MIN + 1000);
    expect(again.shown).toEqual(["Call with Ann Lee at 3:00 PM"]);
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(again.shown).toHaveLength(1);
    expect(JSON.parse(r.storage.getItem(HANDLED_KEY)!)).toEqual([]);
  });

  it("follows a moved call on the next read and closes the out-of-date notice", async () => {
    const r = rig();
    startReminderListener(r.io);
    await vi.advanceTimersByTimeAsync(5 * MIN + 1000);
    expect(r.shown).toHaveLength(1);
    r.setCalls([{ id: "m1", personId: "p1", name: "Ann Lee", at: new Date(T + 60 * MIN).toISOString() }]);
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(r.closed).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20 * MIN);
    expect(r.shown).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(40 * MIN);
    expect(r.shown).toHaveLength(2);
  });

  it("shows nothing after sign-out, and a click after it opens nothing", async () => {
    const r = rig();
    startReminderListener(r.io);
    await vi.advanceTimersByTimeAsync(5 * MIN + 1000);
    expect(r.shown).toHaveLength(1);
    cancelMeetingReminders();
    expect(r.closed).toHaveLength(1);
    r.clicks[0]();
    expect(r.opened).toEqual([]);
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(r.shown).toHaveLength(1);
  });

  it("opens the call's person on a click", async () => {
    const r = rig();
    startReminderListener(r.io);
    await vi.advanceTimersByTimeAsync(5 * MIN + 1000);
    r.clicks[0]();
    expect(r.opened).toEqual(["p1"]);
  });

  it("uses up nothing while notifications are not allowed, and reminds once they are", async () => {
    const allowed = { now: false };
    const r = rig(memoryStorage(), allowed);
    const listener = startReminderListener(r.io);
    await vi.advanceTimersByTimeAsync(6 * MIN);
    expect(r.shown).toEqual([]);
    expect(r.storage.getItem(HANDLED_KEY)).toBeNull();
    allowed.now = true;
    listener.refresh();
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.shown).toEqual(["Call with Ann Lee at 3:00 PM"]);
  });

  it("keeps the calls it had when a read fails", async () => {
    const r = rig();
    startReminderListener(r.io);
    await vi.advanceTimersByTimeAsync(1000);
    r.io.loadCalls = async () => {
      throw new Error("offline");
    };
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(r.shown).toHaveLength(1);
  });
});

describe("asking for notifications", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["asks when nothing was decided or asked", "default", null, 1],
    ["never asks twice on this device", "default", "1", 0],
    ["does not ask once allowed", "granted", null, 0],
    ["does not ask once refused", "denied", null, 0],
  ])("%s", async (_name, permission, asked, wantAsks) => {
    const requestPermission = vi.fn(async () => "granted");
    vi.stubGlobal("Notification", { permission, requestPermission });
    const storage = memoryStorage();
    if (asked) storage.setItem(ASKED_KEY, asked);
    await askPermissionOnce(storage);
    expect(requestPermission).toHaveBeenCalledTimes(wantAsks);
    if (permission === "default") expect(storage.getItem(ASKED_KEY)).toBe("1");
  });

  it("inside the program asks at every start: the program answers, and forgets between runs", async () => {
    const requestPermission = vi.fn(async () => "granted");
    vi.stubGlobal("Notification", { permission: "default", requestPermission });
    const storage = memoryStorage();
    storage.setItem(ASKED_KEY, "1");
    await askPermissionOnce(storage, true);
    expect(requestPermission).toHaveBeenCalledTimes(1);
  });
});
