import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { GOOGLE_CLIENT_ID, standinUrl } from "./config";

describe("the Google client id", () => {
  it("is the one the shell compiles in (config/google_client.json)", () => {
    const shared = JSON.parse(readFileSync(new URL("../config/google_client.json", import.meta.url), "utf8"));
    expect(shared.iosClientId).toMatch(/\.apps\.googleusercontent\.com$/);
    expect(GOOGLE_CLIENT_ID).toBe(shared.iosClientId);
  });
});

describe("the stand-in's address", () => {
  it.each([
    [undefined, "http://127.0.0.1:54321"],
    ["", "http://127.0.0.1:54321"],
    ["54400", "http://127.0.0.1:54400"],
    [" 60000 ", "http://127.0.0.1:60000"],
    ["65535", "http://127.0.0.1:65535"],
    ["80", "http://127.0.0.1:54321"],
    ["65536", "http://127.0.0.1:54321"],
    ["54400/evil", "http://127.0.0.1:54321"],
    ["evil.example:443", "http://127.0.0.1:54321"],
    ["1e4", "http://127.0.0.1:54321"],
  ])("port %j gives %s", (port, url) => {
    expect(standinUrl(port)).toBe(url);
  });
});
