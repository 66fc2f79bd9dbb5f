// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, freshBridge, installFakeShell, removeFakeShell } from "./testing/fake-shell";

afterEach(() => {
  removeFakeShell();
  vi.unstubAllGlobals();
});

describe("appFetch", () => {
  it("uses the browser's fetch outside the shell", async () => {
    const browserFetch = vi.fn(async () => new Response("hi"));
    vi.stubGlobal("fetch", browserFetch);
    const b = await freshBridge();
    const res = await b.appFetch("https://example.test/api/x", { method: "POST", body: "a=1" });
    expect(await res.text()).toBe("hi");
    expect(browserFetch).toHaveBeenCalledWith("https://example.test/api/x", { method: "POST", body: "a=1" });
  });

  it("goes through the shell's HTTP service inside it", async () => {
    const shell = installFakeShell({
      "plugin:http|fetch": () => 7,
      "plugin:http|fetch_send": () => ({ status: 201, statusText: "Created", headers: [["content-type", "application/json"]], rid: 7 }),
      "plugin:http|fetch_read_body": () => btoa('{"created":true}'),
    });
    const browserFetch = vi.fn();
    vi.stubGlobal("fetch", browserFetch);
    const b = await freshBridge();
    const res = await b.appFetch("https://app.example.test/api/crm", {
      method: "post",
      headers: { Authorization: "Bearer t", "Content-Type": "application/json" },
      body: '{"source":"app"}',
    });
    expect(res.status).toBe(201);
    expect(res.headers.get("content-type")).toBe("application/json");
    expect(await res.json()).toEqual({ created: true });
    expect(browserFetch).not.toHaveBeenCalled();
    expect(shell.callsOf("plugin:http|fetch")).toEqual([
      {
        clientConfig: {
          method: "POST",
          url: "https://app.example.test/api/crm",
          headers: [
            ["authorization", "Bearer t"],
            ["content-type", "application/json"],
          ],
          data: '{"source":"app"}',
        },
      },
    ]);
    expect(shell.callsOf("plugin:http|fetch_send")).toEqual([{ rid: 7 }]);
  });

  it("rejects as aborted and cancels the native request when the signal fires", async () => {
    const shell = installFakeShell({
      "plugin:http|fetch": () => 3,
      "plugin:http|fetch_send": () => new Promise(() => {}),
      "plugin:http|fetch_cancel": () => null,
    });
    const b = await freshBridge();
    const ctrl = new AbortController();
    const pending = b.appFetch("https://oauth2.example.test/token", { method: "POST", body: "x", signal: ctrl.signal });
    const outcome = expect(pending).rejects.toMatchObject({ name: "AbortError" });
    await flush();
    ctrl.abort();
    await outcome;
    expect(shell.callsOf("plugin:http|fetch_cancel")).toEqual([{ rid: 3 }]);
  });

  it("passes the service's refusal on as a rejection", async () => {
    installFakeShell({ "plugin:http|fetch": () => Promise.reject(new Error("url not allowed")) });
    const b = await freshBridge();
    await expect(b.appFetch("https://elsewhere.test/")).rejects.toThrow("url not allowed");
  });
});

describe("openExternal", () => {
  it("asks the shell's opener and falls back to the page when it fails", async () => {
    const shell = installFakeShell({ "plugin:opener|open_url": () => null });
    const open = vi.fn();
    vi.stubGlobal("open", open);
    const b = await freshBridge();
    await b.openExternal("mailto:help@example.test");
    expect(shell.callsOf("plugin:opener|open_url")).toEqual([{ url: "mailto:help@example.test" }]);
    expect(open).not.toHaveBeenCalled();
    shell.answers.set("plugin:opener|open_url", () => Promise.reject(new Error("no handler")));
    await b.openExternal("https://example.test/terms");
    expect(open).toHaveBeenCalledWith("https://example.test/terms", "_blank", "noopener");
  });
});
