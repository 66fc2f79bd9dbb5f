// @vitest-environment jsdom
// The live call against a stand-in for the shell: segments go to the journal before the server,
// one at a time, retried with back-off, and a 404 or 409 stops sending while the call goes on.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../bridge/testing/fake-shell";
import type { NotetakerApi } from "./api";

let shell: FakeShell;
let order: string[];

async function load() {
  vi.resetModules();
  const live = await import("./live-call");
  const api = await import("./api");
  const points = await import("./points");
  return { ...live, ApiError: api.ApiError, defaultPoints: points.defaultPoints };
}

function fakeApi(segment: (seq: number) => Promise<{ prompt?: string | null }>): NotetakerApi {
  const ok = () => Promise.resolve({});
  return {
    start: vi.fn(),
    attach: vi.fn(),
    status: vi.fn(),
    heartbeat: vi.fn(ok),
    consent: vi.fn(ok),
    segment: vi.fn((_id: string, _key: string, seq: number) => {
      order.push(`server ${seq}`);
      return segment(seq);
    }),
    draft: vi.fn(ok),
    end: vi.fn(ok),
    unfiled: vi.fn(),
    sessions: vi.fn(),
    archive: vi.fn(),
    restore: vi.fn(),
    events: vi.fn(ok),
  } as unknown as NotetakerApi;
}

const snapshot = {
  clientId: "c1", clientName: "Rosa Diaz", signalId: null, keyFacts: [], consentLine: null, noticeVersion: "v1",
  consent: null, mode: "pc" as const, fromSignal: false, owner: "u1",
};

beforeEach(() => {
  order = [];
  shell = installFakeShell({
    kiv_audio: (args) => {
      const req = (args as { req: { op: string; seq?: number } }).req;
      if (req.op === "journalSegment") order.push(`journal ${req.seq}`);
      if (req.op === "journalAck") order.push(`ack ${req.seq}`);
      return { ok: true };
    },
  });
});
afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

const flushAll = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function line(id: number, text: string, side = "them") {
  shell.emit("kiv-audio", { type: "line", id, text, final: true, atMs: id * 1000, side });
}

describe("the live call with server coaching", () => {
  it("writes each segment to the journal first, sends it once, and shows the server's prompt", async () => {
    const m = await load();
    const api = fakeApi(async (seq) => ({ prompt: seq === 2 ? "Ask who helps them with that account today." : null }));
    expect(
      m.startLiveCall({
        sessionId: "nts-1", key: "k", api, serverCoach: true, coaching: true, local: false, language: "en",
        points: m.defaultPoints(), snapshot, coach: { onLines: () => "local line" },
      }),
    ).toBe(true);
    await flushAll();
    line(0, "Hello there.");
    await flushAll();
    line(1, "I have a pension.");
    await flushAll();
    expect(order).toEqual(["journal 1", "server 1", "ack 1", "journal 2", "server 2", "ack 2"]);
    const c = m.getLiveCall()!;
    expect(c.segments).toEqual([1, 2]);
    expect(c.prompt).toBe("Ask who helps them with that account today.");
    expect(c.done).toContain("accounts");
    // A second call is refused while this one runs.
    expect(m.startLiveCall({ sessionId: "nts-2", key: "k2", api, serverCoach: false, coaching: true, local: false, language: "en", points: [], snapshot, coach: { onLines: () => null } })).toBe(false);
    await m.stopLiveCall();
    expect(m.getLiveCall()).toBeNull();
  });

  const stops: [string, number][] = [
    ["409", 409],
    ["404", 404],
  ];
  for (const [name, status] of stops) {
    it(`stops sending on a ${name} while the call goes on, keeping later segments in the journal`, async () => {
      const m = await load();
      const api = fakeApi(async (seq) => {
        if (seq === 1) throw new m.ApiError("nope", status);
        return {};
      });
      m.startLiveCall({ sessionId: "nts-1", key: "k", api, serverCoach: true, coaching: true, local: false, language: "en", points: [], snapshot, coach: { onLines: () => null } });
      await flushAll();
      line(0, "First.");
      await flushAll();
      line(1, "Second.");
      await flushAll();
      expect(order).toEqual(["journal 1", "server 1", "journal 2"]);
      const c = m.getLiveCall()!;
      expect(c.serverGone).toBe(true);
      expect(c.lines.map((l) => l.text)).toEqual(["First.", "Second."]);
      expect(c.state).not.toBe("stopped");
      m.clearLiveCall();
    });
  }

  it("retries other failures after 1 s, doubling up to 30 s, and acks once through", async () => {
    vi.useFakeTimers();
    const m = await load();
    let fails = 6;
    const api = fakeApi(async () => {
      if (fails-- > 0) throw new m.ApiError("busy", 503);
      return {};
    });
    m.startLiveCall({ sessionId: "nts-1", key: "k", api, serverCoach: true, coaching: true, local: false, language: "en", points: [], snapshot, coach: { onLines: () => null } });
    await flushAll();
    line(0, "Hello.");
    await flushAll();
    const attemptsAfter = async (ms: number) => {
      await vi.advanceTimersByTimeAsync(ms);
      await flushAll();
      return order.filter((o) => o.startsWith("server")).length;
    };
    expect(await attemptsAfter(0)).toBe(1);
    expect(await attemptsAfter(999)).toBe(1);
    expect(await attemptsAfter(1)).toBe(2);
    expect(await attemptsAfter(2000)).toBe(3);
    expect(await attemptsAfter(4000)).toBe(4);
    expect(await attemptsAfter(8000)).toBe(5);
    expect(await attemptsAfter(16000)).toBe(6);
    expect(await attemptsAfter(29999)).toBe(6);
    expect(await attemptsAfter(1)).toBe(7);
    expect(order.filter((o) => o === "ack 1")).toHaveLength(1);
    m.clearLiveCall();
  });

  it("a device-only call is journaled like any other, never reaches the server, and coaches locally", async () => {
    const m = await load();
    const api = fakeApi(async () => ({}));
    m.startLiveCall({
      sessionId: "local-k", key: "k", api, serverCoach: true, coaching: true, local: true, language: "en", points: [], snapshot,
      coach: { onLines: (lines) => (lines.length ? `heard ${lines.length}` : null) },
    });
    await flushAll();
    line(0, "Hello.");
    await flushAll();
    expect(order).toEqual([]);
    expect(m.getLiveCall()!.prompt).toBe("heard 1");
    const open = shell.callsOf("kiv_audio").map((a) => (a as { req: { op: string; meta?: { deviceOnly?: boolean } } }).req).find((r) => r.op === "journalOpen");
    expect(open?.meta?.deviceOnly).toBe(true);
    await m.stopLiveCall("stop", 50);
    const ops = shell.callsOf("kiv_audio").map((a) => (a as { req: { op: string } }).req.op);
    expect(ops).toContain("journalStop");
    expect(api.segment).not.toHaveBeenCalled();
    expect(api.heartbeat).not.toHaveBeenCalled();
    expect(api.draft).not.toHaveBeenCalled();
  });

  it("a coach still loading when the first lines come answers from them once it is there", async () => {
    const m = await load();
    let ready!: () => void;
    let there = false;
    const coach = {
      onLines: (lines: { text: string }[]) => (there && lines.length ? `heard ${lines.map((l) => l.text).join(" ")}` : null),
      ready: new Promise<void>((r) => (ready = r)),
    };
    m.startLiveCall({ sessionId: "local-k", key: "k", api: null, serverCoach: false, coaching: true, local: true, language: "en", points: [], snapshot, coach });
    line(0, "Hello.");
    await flushAll();
    expect(m.getLiveCall()!.prompt).toBeNull();
    there = true;
    ready();
    await flushAll();
    expect(m.getLiveCall()!.prompt).toBe("heard Hello.");
    m.clearLiveCall();
  });

  it("carried lines make way for the live line they came from", async () => {
    const m = await load();
    const carried = m.toCarried([
      { id: 3, side: "them", text: "old three", final: true, atMs: 3000 },
      { id: 1, side: "you", text: "old one", final: true, atMs: 1000 },
    ]);
    expect(carried.map((l) => [l.id, l.from])).toEqual([[-1, "you-1"], [-2, "them-3"]]);
    m.startLiveCall({ sessionId: "nts-1", key: "k", api: null, serverCoach: false, coaching: false, local: false, language: "en", points: [], snapshot, coach: { onLines: () => null }, carried, journalOpen: true });
    line(3, "new three");
    await flushAll();
    expect(m.getLiveCall()!.lines.map((l) => l.text)).toEqual(["old one", "new three"]);
    m.clearLiveCall();
  });

  it("keeps lines by id in id order, a final replacing its drafts", async () => {
    const m = await load();
    m.startLiveCall({ sessionId: "nts-1", key: "k", api: null, serverCoach: false, coaching: false, local: true, language: "en", points: [], snapshot, coach: { onLines: () => null } });
    const ev = (id: number, text: string, final: boolean) =>
      shell.emit("kiv-audio", { type: "line", id, text, final, atMs: id * 1000, side: "them" });
    ev(2, "two so", false);
    ev(1, "one", true);
    ev(2, "two so far and done", true);
    ev(3, "three", false);
    await flushAll();
    expect(m.getLiveCall()!.lines.map((l) => [l.id, l.text, l.final])).toEqual([
      [1, "one", true],
      [2, "two so far and done", true],
      [3, "three", false],
    ]);
    m.clearLiveCall();
  });
});

describe("stopping the live call", () => {
  const cases = [
    { name: "the engine's last line replaces the draft it finishes and goes to the server", answer: true, kept: true, text: "And about fifty thousand in savings." },
    { name: "without an answer in time the draft is taken as final", answer: false, kept: false, text: "And about fifty" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      removeFakeShell();
      shell = installFakeShell({
        kiv_audio: (args) => {
          const req = (args as { req: { op: string; seq?: number } }).req;
          if (req.op === "journalSegment") order.push(`journal ${req.seq}`);
          if (req.op === "journalStop") order.push("journal stop");
          if (req.op !== "stop") return { ok: true };
          if (!c.answer) return new Promise(() => {});
          return { ok: true, lines: [{ id: 1, side: "them", text: "And about fifty thousand in savings.", final: true, atMs: 1000 }] };
        },
      });
      const m = await load();
      const api = fakeApi(async () => ({}));
      m.startLiveCall({ sessionId: "nts-1", key: "k", api, serverCoach: true, coaching: false, local: false, language: "en", points: [], snapshot, coach: { onLines: () => null } });
      await flushAll();
      line(0, "I have a pension.");
      shell.emit("kiv-audio", { type: "line", id: 1, text: "And about fifty", final: false, atMs: 1000, side: "them" });
      await flushAll();
      const stopped = await m.stopLiveCall("stop", 50);
      expect(stopped!.lastWordsKept).toBe(c.kept);
      expect(stopped!.lines.map((l) => [l.text, l.final])).toEqual([["I have a pension.", true], [c.text, true]]);
      // The last line (as final or as heard) is journaled and sent before the entry is marked stopped.
      expect(order).toEqual(["journal 1", "server 1", "journal 2", "server 2", "journal stop"]);
    });
  }
});
