// @vitest-environment jsdom
// The backend's client loads on first use: a page without a stored session starts without it.
import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => localStorage.clear());

async function fresh() {
  vi.resetModules();
  return import("./backend");
}

describe("the backend's client", () => {
  it("knows whether a session is kept from storage alone", async () => {
    const b = await fresh();
    expect(b.hasStoredSession()).toBe(false);
    localStorage.setItem("kiv.auth", "{}");
    expect(b.hasStoredSession()).toBe(true);
  });

  it("a listener that does not load waits for the first load by someone else, then hears the session", async () => {
    const b = await fresh();
    const heard: unknown[] = [];
    const stop = b.onSessionChange((s) => heard.push(s), { load: false });
    await new Promise((r) => setTimeout(r, 20));
    expect(heard).toEqual([]);
    await b.backend();
    await vi.waitFor(() => expect(heard).toEqual([null]));
    stop();
  });

  it("a listener stopped before the load hears nothing", async () => {
    const b = await fresh();
    const heard: unknown[] = [];
    b.onSessionChange((s) => heard.push(s), { load: false })();
    await b.backend();
    await new Promise((r) => setTimeout(r, 20));
    expect(heard).toEqual([]);
  });
});
