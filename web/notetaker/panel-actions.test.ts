// @vitest-environment jsdom
// The shell's call panel against a stand-in for the shell: the card's texts, the panel's buttons
// acting on the live call as the screen's own do, a quit that saves first, and a card shown again
// when filing the rest fails.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../bridge/testing/fake-shell";
import type { NotetakerApi } from "./api";

let shell: FakeShell;
let requests: { op: string; [k: string]: unknown }[];
let journals: unknown[];

async function load() {
  vi.resetModules();
  return { ...(await import("./live-call")), ...(await import("./panel-actions")), api: await import("./api") };
}

function fakeApi(end: () => Promise<unknown> = () => Promise.resolve({})): NotetakerApi {
  const ok = () => Promise.resolve({});
  return {
    start: vi.fn(), attach: vi.fn(), status: vi.fn(), heartbeat: vi.fn(ok), consent: vi.fn(ok), segment: vi.fn(ok),
    draft: vi.fn(ok), end: vi.fn(end), unfiled: vi.fn(), sessions: vi.fn(), archive: vi.fn(), restore: vi.fn(), events: vi.fn(ok),
  } as unknown as NotetakerApi;
}

const snapshot = {
  clientId: "c1", clientName: "Rosa Diaz", signalId: null, keyFacts: [], consentLine: null, noticeVersion: "v1",
  consent: null, mode: "pc" as const, fromSignal: false, owner: "u1",
};

const flush = () => new Promise((r) => setTimeout(r, 0));
const panel = (action: string, extra: Record<string, unknown> = {}) => shell.emit("kiv-audio", { type: "panel", action, ...extra });
const ops = () => requests.map((r) => r.op);

beforeEach(() => {
  requests = [];
  journals = [];
  localStorage.clear();
  shell = installFakeShell({
    kiv_audio: (args) => {
      const req = (args as { req: { op: string } }).req;
      requests.push(req);
      if (req.op === "journals") return { ok: true, journals };
      if (req.op === "stop") return { ok: true, lines: [] };
      return { ok: true };
    },
  });
});
afterEach(() => removeFakeShell());

describe("the cut-off card's texts", () => {
  const hour = 3600000;
  const cases: [string, number, number, string, string][] = [
    ["one call, hours ahead", 0, 5 * hour + 60000, "You can resume it for 5 more hours.", ""],
    ["one hour left, one more call", 1, hour + 60000, "You can resume it for 1 more hour.", "1 more cut-off call is in Call notes."],
    ["under an hour, three more", 3, 20 * 60000, "You can resume it for less than an hour.", "3 more cut-off calls are in Call notes."],
  ];
  for (const [name, ahead, left, resume, others] of cases) {
    it(name, async () => {
      const m = await load();
      const f = m.cutOffPanelFields({ sessionId: "s1", client: "Rosa Diaz", ahead, resumeUntil: 1000 + left, at: 1 }, 1000);
      expect(f).toMatchObject({ sessionId: "s1", client: "Rosa Diaz", tag: "Cut off, saved automatically", resume, others, note: "" });
    });
  }
});

describe("the panel's buttons", () => {
  it("pause and resume the live call as asked, never by a blind toggle", async () => {
    const m = await load();
    const stop = m.listenPanelActions({ api: fakeApi(), userId: "u1" });
    m.startLiveCall({ sessionId: "s1", key: "k", api: null, serverCoach: false, coaching: true, local: true, language: "en", points: [], snapshot, coach: { onLines: () => null } });
    const steps: [string, boolean][] = [["pause", true], ["pause", true], ["resume", false], ["resume", false], ["pause", true]];
    for (const [action, paused] of steps) {
      panel(action);
      expect(m.getLiveCall()!.pausedAt !== null, action).toBe(paused);
    }
    stop();
    m.clearLiveCall();
  });

  it("Stop runs the live screen's own stop, or the one the screen lends once it opens", async () => {
    const m = await load();
    m.listenPanelActions({ api: fakeApi(), userId: "u1" });
    m.startLiveCall({ sessionId: "s1", key: "k", api: null, serverCoach: false, coaching: true, local: true, language: "en", points: [], snapshot, coach: { onLines: () => null } });
    const screenStop = vi.fn();
    const release = m.lendLiveStop(screenStop);
    panel("stop");
    expect(screenStop).toHaveBeenCalledTimes(1);
    expect(ops()).toContain("front");
    release();
    // No screen showing the call: the next screen to lend its stop gets it.
    panel("stop");
    const later = vi.fn();
    m.lendLiveStop(later);
    expect(later).toHaveBeenCalledTimes(1);
    expect(screenStop).toHaveBeenCalledTimes(1);
    m.clearLiveCall();
  });

  it("a quit during the call stops and saves it, then tells the shell it may end", async () => {
    const m = await load();
    const api = fakeApi(() => Promise.resolve({ note_saved: true }));
    m.listenPanelActions({ api, userId: "u1" });
    m.startLiveCall({ sessionId: "s1", key: "k", api, serverCoach: false, coaching: true, local: false, language: "en", points: [], snapshot, coach: { onLines: () => null } });
    shell.emit("kiv-audio", { type: "line", id: 0, side: "them", final: true, atMs: 0, text: "We have an IRA." });
    shell.emit("kiv-audio", { type: "window", action: "quit" });
    for (let i = 0; i < 50 && !ops().includes("quitSaved"); i++) await flush();
    expect(m.getLiveCall()).toBeNull();
    expect(api.end).toHaveBeenCalledWith("s1", "k", expect.objectContaining({ client_id: "c1", outcome: null }));
    expect(ops().indexOf("stop")).toBeLessThan(ops().indexOf("quitSaved"));
  });

  it("a quit with no call answers at once", async () => {
    const m = await load();
    m.listenPanelActions({ api: fakeApi(), userId: "u1" });
    shell.emit("kiv-audio", { type: "window", action: "quit" });
    for (let i = 0; i < 10 && !ops().includes("quitSaved"); i++) await flush();
    expect(ops()).toEqual(["quitSaved"]);
  });

  it("Add the rest files the held call, and shows the card again with a note when that fails", async () => {
    const m = await load();
    journals = [{ sessionId: "s9", at: 1, ended: false, live: false, stopped: false, lines: [], draft: { summary: "Talked about an IRA." }, unacked: [], meta: { clientName: "Rosa Diaz", owner: "u1", ctx: { key: "k9" } } }];
    let fail = true;
    const api = fakeApi(() => (fail ? Promise.reject(new m.api.ApiError("down", 503)) : Promise.resolve({})));
    m.listenPanelActions({ api, userId: "u1" });
    m.showCutOffCard({ sessionId: "s9", client: "Rosa Diaz", ahead: 0, resumeUntil: Date.now() + 7200000, at: 1 });
    panel("cut-off-add", { sessionId: "s9" });
    for (let i = 0; i < 50 && requests.filter((r) => r.op === "panelCutOff").length < 2; i++) await flush();
    const cards = requests.filter((r) => r.op === "panelCutOff");
    expect(cards).toHaveLength(2);
    expect(cards[1]).toMatchObject({ sessionId: "s9", note: "That did not go through. It is still saved on this PC. Try again." });
    fail = false;
    panel("cut-off-add", { sessionId: "s9" });
    for (let i = 0; i < 50 && !ops().includes("journalDone"); i++) await flush();
    expect(ops()).toContain("journalDone");
    expect(requests.filter((r) => r.op === "panelCutOff")).toHaveLength(2);
  });
});
