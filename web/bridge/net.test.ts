// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { Blob as NodeBlob } from "node:buffer";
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
      "net.prepare": () => 7,
      "net.send": () => ({ status: 201, statusText: "Created", headers: [["content-type", "application/json"]], id: 7 }),
      "net.read": () => btoa('{"created":true}'),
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
    expect(shell.callsOf("net.prepare")).toEqual([
      {
        request: {
          method: "POST",
          url: "https://app.example.test/api/crm",
          headers: [
            ["authorization", "Bearer t"],
            ["content-type", "application/json"],
          ],
          body: '{"source":"app"}',
        },
      },
    ]);
    expect(shell.callsOf("net.send")).toEqual([{ id: 7 }]);
  });

  it("rejects as aborted and cancels the native request when the signal fires", async () => {
    const shell = installFakeShell({
      "net.prepare": () => 3,
      "net.send": () => new Promise(() => {}),
      "net.abort": () => null,
    });
    const b = await freshBridge();
    const ctrl = new AbortController();
    const pending = b.appFetch("https://oauth2.example.test/token", { method: "POST", body: "x", signal: ctrl.signal });
    const outcome = expect(pending).rejects.toMatchObject({ name: "AbortError" });
    await flush();
    ctrl.abort();
    await outcome;
    expect(shell.callsOf("net.abort")).toEqual([{ id: 3 }]);
  });

  it("sends binary and form bodies as their exact bytes, with the form's boundary", async () => {
    const shell = installFakeShell({
      "net.prepare": () => 5,
      "net.send": () => ({ status: 204, headers: [] }),
      "net.read": () => "",
    });
    const b = await freshBridge();
    const bytes = new Uint8Array([0, 255, 13, 10, 128, 65]);
    // The platform's own Blob and FormData (the test document's stand-ins cannot be encoded).
    const form = (await new Response(new URLSearchParams("note=h%C3%A9llo")).formData()) as unknown as FormData;
    form.append("audio", new NodeBlob([bytes], { type: "audio/wav" }) as unknown as Blob, "a.wav");
    const cases: [BodyInit, (sent: { headers: [string, string][]; body: unknown }) => void][] = [
      [bytes.buffer, (s) => expect(s.body).toEqual([0, 255, 13, 10, 128, 65])],
      [bytes, (s) => expect(s.body).toEqual([0, 255, 13, 10, 128, 65])],
      [
        new NodeBlob([bytes], { type: "application/octet-stream" }) as unknown as Blob,
        (s) => {
          expect(s.body).toEqual([0, 255, 13, 10, 128, 65]);
          expect(s.headers).toEqual([["content-type", "application/octet-stream"]]);
        },
      ],
      [
        form,
        (s) => {
          const type = s.headers.find(([k]) => k === "content-type")?.[1] ?? "";
          const boundary = /boundary=(.+)$/.exec(type)?.[1];
          expect(type.startsWith("multipart/form-data")).toBe(true);
          const text = new TextDecoder("latin1").decode(new Uint8Array(s.body as number[]));
          expect(boundary && text.includes(`--${boundary}`)).toBe(true);
          expect(text).toContain('name="audio"; filename="a.wav"');
          // The raw bytes survive, unlike a trip through text.
          expect(text).toContain(String.fromCharCode(0, 255, 13, 10, 128, 65));
        },
      ],
    ];
    for (const [body, check] of cases) {
      await b.appFetch("https://app.example.test/api/upload", { method: "POST", body });
      const calls = shell.callsOf("net.prepare");
      check((calls[calls.length - 1] as { request: { headers: [string, string][]; body: unknown } }).request);
    }
  });

  it("passes the service's refusal on as a rejection", async () => {
    installFakeShell({ "net.prepare": () => Promise.reject(new Error("url not allowed")) });
    const b = await freshBridge();
    await expect(b.appFetch("https://elsewhere.test/")).rejects.toThrow("url not allowed");
  });
});

describe("openExternal", () => {
  it("asks the shell's opener and falls back to the page when it fails", async () => {
    const shell = installFakeShell({ "system.open": () => null });
    const open = vi.fn();
    vi.stubGlobal("open", open);
    const b = await freshBridge();
    await b.openExternal("mailto:help@example.test");
    expect(shell.callsOf("system.open")).toEqual([{ url: "mailto:help@example.test" }]);
    expect(open).not.toHaveBeenCalled();
    shell.answers.set("system.open", () => Promise.reject(new Error("no handler")));
    await b.openExternal("https://example.test/terms");
    expect(open).toHaveBeenCalledWith("https://example.test/terms", "_blank", "noopener");
  });
});
