// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, freshBridge, installFakeShell, removeFakeShell, type FakeShell } from "./testing/fake-shell";

type Bridge = Awaited<ReturnType<typeof freshBridge>>;

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe("outside the shell", () => {
  it("answers at once with neutral values and sends nothing", async () => {
    const b = await freshBridge();
    // An object that appears after load does not change the decision made at load.
    const shell = installFakeShell({ kiv_audio: () => ({ ok: true }) });
    expect(b.IN_SHELL).toBe(false);
    expect(b.MAC_LISTENS).toBe(false);
    expect(b.TRAFFIC_ROOM).toBe(0);
    expect(await b.macStatus()).toEqual({ ok: false, supported: false });
    expect(await b.macJournal.list()).toEqual([]);
    await expect(b.macJournal.segment("s", 1, "x", 0)).resolves.toBeUndefined();
    await expect(b.holdKivUpdate(true)).resolves.toBeUndefined();
    await expect(b.macFront()).resolves.toBeUndefined();
    const stopLinks = b.listenForKivLinks(() => {});
    const stopUpdates = b.watchKivUpdates();
    stopLinks();
    stopUpdates();
    expect(await b.shellGoogleReady()).toBe(false);
    expect(shell.calls).toEqual([]);
    expect(shell.listeners("kiv-link")).toBe(0);
  });
});

describe("inside the shell", () => {
  let shell: FakeShell;
  let b: Bridge;

  beforeEach(async () => {
    shell = installFakeShell({
      kiv_audio: () => ({ ok: true }),
      kiv_update_hold: () => null,
      "app.name": () => "  Kiv Desk ",
      "app.version": () => "1.4.2",
    });
    b = await freshBridge();
  });

  it("computes the flags from the shell's object", () => {
    expect(b.IN_SHELL).toBe(true);
    expect(b.MAC_LISTENS).toBe(true);
    expect(b.MAC_PROBE).toBe(false);
    expect(b.TRAFFIC_ROOM).toBe(28);
  });

  const requests: [string, (b: Bridge) => Promise<unknown>, Record<string, unknown>][] = [
    ["status", (b) => b.macStatus(), { op: "status" }],
    ["start", (b) => b.macStart("both"), { op: "start", language: "both" }],
    ["pause", (b) => b.macPause(), { op: "pause" }],
    ["resume", (b) => b.macResume(), { op: "resume" }],
    ["stop", (b) => b.macStop(), { op: "stop" }],
    ["panel say", (b) => b.macPanel({ say: "Ask about the beneficiary." }), { op: "panel", say: "Ask about the beneficiary." }],
    ["panel cut-off clear", (b) => b.macPanelCutOff({ clear: true }), { op: "panelCutOff", clear: true }],
    ["panel hide", (b) => b.macPanelHide(), { op: "panelHide" }],
    ["front", (b) => b.macFront(), { op: "front" }],
    ["settings", (b) => b.macOpenSettings("system-audio"), { op: "openSettings", pane: "system-audio" }],
    ["perms", (b) => b.macPerms(), { op: "perms" }],
    ["perm ask", (b) => b.macPermAsk("microphone"), { op: "permAsk", pane: "microphone" }],
    ["perm check", (b) => b.macPermCheck("system-audio"), { op: "permCheck", pane: "system-audio" }],
    ["sound check", (b) => b.macSoundCheck(), { op: "checkStart" }],
    ["sound check stop", (b) => b.macSoundCheckStop(), { op: "checkStop" }],
    ["journal open", (b) => b.macJournal.open("s-1", { clientId: null }), { op: "journalOpen", sessionId: "s-1", meta: { clientId: null } }],
    ["journal segment", (b) => b.macJournal.segment("s-1", 3, "hello", 1200), { op: "journalSegment", sessionId: "s-1", seq: 3, text: "hello", atMs: 1200 }],
    ["journal ack", (b) => b.macJournal.ack("s-1", 3), { op: "journalAck", sessionId: "s-1", seq: 3 }],
    ["journal mark", (b) => b.macJournal.mark("s-1", { ended: true }), { op: "journalMark", sessionId: "s-1", patch: { ended: true } }],
    ["journal stop", (b) => b.macJournal.stop("s-1"), { op: "journalStop", sessionId: "s-1" }],
    ["journal done", (b) => b.macJournal.done("s-1"), { op: "journalDone", sessionId: "s-1" }],
    ["journal list", (b) => b.macJournal.list(), { op: "journals" }],
  ];
  it.each(requests)("%s sends kiv_audio with the exact request", async (_name, call, req) => {
    await call(b);
    expect(shell.calls.filter((c) => c.command === "kiv_audio")).toEqual([{ command: "kiv_audio", args: { req } }]);
  });

  it("start uses the call language in effect when none is given", async () => {
    b.saveCallLanguage("es");
    await b.macStart();
    expect(shell.callsOf("kiv_audio")).toEqual([{ req: { op: "start", language: "es" } }]);
  });

  it("sends the update hold with its flag and swallows a failure", async () => {
    await b.holdKivUpdate(true);
    expect(shell.callsOf("kiv_update_hold")).toEqual([{ hold: true }]);
    shell.answers.set("kiv_update_hold", () => {
      throw new Error("argument hold");
    });
    await expect(b.holdKivUpdate(false)).resolves.toBeUndefined();
  });

  it("turns every failed request into the failure reply", async () => {
    const failing: [string, () => unknown][] = [
      ["rejects", () => Promise.reject(new Error("worker gone"))],
      ["throws", () => {
        throw new Error("boom");
      }],
      ["answers null", () => null],
      ["answers an array", () => []],
    ];
    for (const [, answer] of failing) {
      shell.answers.set("kiv_audio", answer);
      expect(await b.macStatus()).toEqual({ ok: false, supported: false });
      await expect(b.macPause()).resolves.toBeUndefined();
      expect(await b.macJournal.list()).toEqual([]);
    }
  });

  it("reads the journal list and treats a missing field as empty", async () => {
    shell.answers.set("kiv_audio", () => ({ ok: true, journals: [{ sessionId: "a", live: true }] }));
    expect(await b.macJournal.list()).toEqual([{ sessionId: "a", live: true }]);
    shell.answers.set("kiv_audio", () => ({ ok: true }));
    expect(await b.macJournal.list()).toEqual([]);
  });

  it("passes note-taker events to every handler, in order", async () => {
    const seen: string[] = [];
    const stopA = b.onMacAudio((e) => seen.push(`a:${e.type}`));
    b.onMacAudio((e) => seen.push(`b:${e.type}`));
    await flush();
    shell.emit("kiv-audio", { type: "state", state: "listening" });
    shell.emit("kiv-audio", "not an event");
    stopA();
    shell.emit("kiv-audio", { type: "levels", them: -30, you: -120 });
    expect(seen).toEqual(["a:state", "b:state", "b:levels"]);
  });

  it("removes a subscription whose stop ran before it was made", async () => {
    const hold = shell.holdListens();
    const handler = vi.fn();
    const stop = b.onMacAudio(handler);
    stop();
    hold.release();
    await flush();
    expect(hold.unlistens).toHaveLength(1);
    expect(hold.unlistens[0]).toHaveBeenCalledTimes(1);
    shell.emit("kiv-audio", { type: "state", state: "idle" });
    expect(handler).not.toHaveBeenCalled();
    expect(shell.listeners("kiv-audio")).toBe(0);
  });

  const blocked: [Record<string, unknown>, string | null][] = [
    [{ ok: false, supported: false }, "window"],
    [{ supported: true, mic: "denied" }, "mic"],
    [{ supported: true, mic: "restricted", speech: "denied" }, "mic"],
    [{ supported: true, mic: "granted", speech: "restricted" }, "speech"],
    [{ supported: true, mic: "granted", onDevice: false }, "window"],
    [{ supported: true, mic: "granted", speech: "granted", onDevice: true }, null],
    [{ supported: true }, null],
  ];
  it.each(blocked)("macBlockedNow for %j is %j", async (reply, want) => {
    shell.answers.set("kiv_audio", () => reply);
    expect(await b.macBlockedNow()).toBe(want);
  });

  it("maps error codes to what they block", () => {
    expect(["mic-denied", "mic-failed", "speech-denied", "system-audio-denied", "model-failed"].map(b.blockedFor)).toEqual([
      "mic",
      "mic",
      "speech",
      "audio",
      "window",
    ]);
  });
});

describe("link hand-off", () => {
  const UPPER = "ABCDEF01-2345-6789-ABCD-EF0123456789";
  const LOWER = UPPER.toLowerCase();
  let shell: FakeShell;
  let b: Bridge;
  let queue: unknown[];

  beforeEach(async () => {
    queue = [];
    shell = installFakeShell({
      kiv_link_take: () => queue.splice(0),
      kiv_link_open: () => null,
      "app.version": () => "1.4.2",
    });
    b = await freshBridge();
  });

  const message = (data: unknown, over: Partial<MessageEventInit> = {}) =>
    window.dispatchEvent(new MessageEvent("message", { data, origin: window.location.origin, source: window, ...over }));

  it("opens each taken link with UUIDs kept in lower case and others dropped", async () => {
    queue.push({ client_id: UPPER, signal_id: "not-a-uuid" }, { client_id: null, signal_id: LOWER }, "junk");
    const open = vi.fn();
    const stop = b.listenForKivLinks(open);
    await vi.waitFor(() => expect(open).toHaveBeenCalledTimes(2));
    expect(open.mock.calls).toEqual([[{ clientId: LOWER, signalId: null }], [{ clientId: null, signalId: LOWER }]]);
    queue.push({ client_id: `{${LOWER}}`, signal_id: LOWER.slice(1) });
    shell.emit("kiv-link");
    await vi.waitFor(() => expect(open).toHaveBeenCalledTimes(3));
    expect(open.mock.calls[2]).toEqual([{ clientId: null, signalId: null }]);
    stop();
  });

  it("opens nothing once stopped, even for a take already under way", async () => {
    let release!: (v: unknown) => void;
    shell.answers.set("kiv_link_take", () => new Promise((r) => (release = r)));
    const open = vi.fn();
    const stop = b.listenForKivLinks(open);
    await flush();
    stop();
    release([{ client_id: LOWER, signal_id: null }]);
    await flush();
    expect(open).not.toHaveBeenCalled();
  });

  it("forwards an open message of this window and origin, and ignores others", async () => {
    const stop = b.listenForKivLinks(() => {});
    message({ type: "kiv-notetaker:open", client_id: UPPER, signal_id: 12 }, { origin: "https://evil.example" });
    message({ type: "kiv-notetaker:open", client_id: UPPER, signal_id: null }, { source: null });
    message({ type: "kiv-notetaker:other", client_id: UPPER });
    message("kiv-notetaker:open");
    expect(shell.callsOf("kiv_link_open")).toEqual([]);
    message({ type: "kiv-notetaker:open", client_id: UPPER, signal_id: "x" });
    expect(shell.callsOf("kiv_link_open")).toEqual([{ clientId: LOWER, signalId: null }]);
    stop();
  });

  it("answers a ping with the surface and the shell's version", async () => {
    const post = vi.spyOn(window, "postMessage").mockImplementation(() => {});
    const stop = b.listenForKivLinks(() => {});
    message({ type: "kiv-notetaker:ping" });
    await vi.waitFor(() => expect(post).toHaveBeenCalled());
    expect(post.mock.calls[0][0]).toMatchObject({ type: "kiv-notetaker:pong", version: "1.4.2" });
    expect(["mac", "windows"]).toContain((post.mock.calls[0][0] as { surface: string }).surface);
    expect(post.mock.calls[0][1]).toBe(window.location.origin);
    stop();
  });

  it("tells the asking page once its open request has been opened", async () => {
    const post = vi.spyOn(window, "postMessage").mockImplementation(() => {});
    const stop = b.listenForKivLinks(() => {});
    await flush();
    // A take that opens something without an open request pending says nothing.
    queue.push({ client_id: LOWER, signal_id: null });
    shell.emit("kiv-link");
    await flush();
    await new Promise((r) => setTimeout(r, 50));
    expect(post).not.toHaveBeenCalled();
    message({ type: "kiv-notetaker:open", client_id: LOWER, signal_id: null });
    queue.push({ client_id: LOWER, signal_id: null });
    shell.emit("kiv-link");
    await vi.waitFor(() => expect(post).toHaveBeenCalledTimes(1));
    expect(post.mock.calls[0][0]).toMatchObject({ type: "kiv-notetaker:opened" });
    stop();
  });

  it("does not count an open request whose command failed", async () => {
    const post = vi.spyOn(window, "postMessage").mockImplementation(() => {});
    shell.answers.set("kiv_link_open", () => Promise.reject(new Error("no window")));
    const stop = b.listenForKivLinks(() => {});
    await flush();
    message({ type: "kiv-notetaker:open", client_id: LOWER, signal_id: null });
    await flush();
    queue.push({ client_id: LOWER, signal_id: null });
    shell.emit("kiv-link");
    await new Promise((r) => setTimeout(r, 50));
    expect(post).not.toHaveBeenCalled();
    stop();
  });
});

describe("updates and the application name", () => {
  it("stores the shell's update status and each kiv-update payload", async () => {
    const shell = installFakeShell({ kiv_update_status: () => ({ state: "ready", version: "2.0.0" }) });
    const b = await freshBridge();
    const seen: unknown[] = [];
    b.subscribeUpdate((v) => seen.push(v));
    const stop = b.watchKivUpdates();
    await vi.waitFor(() => expect(b.readUpdate()).toEqual({ state: "ready", version: "2.0.0" }));
    shell.emit("kiv-update", { state: "none", version: null });
    expect(b.readUpdate()).toEqual({ state: "none", version: null });
    expect(seen).toHaveLength(2);
    stop();
    expect(b.updateReadyText({ state: "ready", version: "2.0.0" }, "Kiv")).toBe(
      "Version 2.0.0 is ready. Quit Kiv after your call and open it again to get it.",
    );
    expect(b.updateReadyText({ state: "ready", version: null }, "Kiv Desk")).toBe(
      "An update is ready. Quit Kiv Desk after your call and open it again to get it.",
    );
  });

  it("keeps no status that arrives after the watcher stopped", async () => {
    let release!: (v: unknown) => void;
    installFakeShell({ kiv_update_status: () => new Promise((r) => (release = r)) });
    const b = await freshBridge();
    const stop = b.watchKivUpdates();
    stop();
    release({ state: "ready", version: "9.9.9" });
    await flush();
    expect(b.readUpdate()).toEqual({ state: "none" });
  });

  it("trims the shell's name and puts it into texts", async () => {
    installFakeShell({ "app.name": () => "  Kiv Desk " });
    const b = await freshBridge();
    expect(await b.loadAppName()).toBe("Kiv Desk");
    expect(b.appName()).toBe("Kiv Desk");
    expect(b.withApp("Quit {app}, then open {app} again.")).toBe("Quit Kiv Desk, then open Kiv Desk again.");
  });

  it.each([
    ["a failure", () => Promise.reject(new Error("denied")), true],
    ["an empty name", () => "   ", false],
  ])("falls back to Kiv on %s", async (_n, answer, warns) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeShell({ "app.name": answer });
    const b = await freshBridge();
    expect(await b.loadAppName()).toBe("Kiv");
    if (warns) {
      expect(warn).toHaveBeenCalledWith("kiv-app-name: the shell did not give its name, so the copy says Kiv", expect.any(Error));
    }
  });

  it("asks the shell for its name only once", async () => {
    const shell = installFakeShell({ "app.name": () => "Kiv" });
    const b = await freshBridge();
    await Promise.all([b.loadAppName(), b.loadAppName()]);
    expect(shell.callsOf("app.name")).toHaveLength(1);
  });
});

describe("platform tests", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux", "mac"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8)", "mac", "mac"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)", "mac", "mac"],
  ])("%s", async (ua, os, platform) => {
    const b = await freshBridge();
    expect(b.desktopOs(ua)).toBe(os);
    expect(b.shellPlatform(ua)).toBe(platform);
  });
});
