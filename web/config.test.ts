import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { GOOGLE_CLIENT_ID, googlePlaceholderId, standinUrl } from "./config";

describe("the Google client id", () => {
  it("is the one the shell compiles in (config/google_client.json)", () => {
    const shared = JSON.parse(readFileSync(new URL("../config/google_client.json", import.meta.url), "utf8"));
    expect(shared.iosClientId).toMatch(/\.apps\.googleusercontent\.com$/);
    // The repository's own id is the placeholder, which counts as none (Google sign-in hidden).
    expect(GOOGLE_CLIENT_ID).toBe(googlePlaceholderId(shared.iosClientId) ? "" : shared.iosClientId);
  });

  it.each([
    ["000000000000-kivdesk0placeholder0client0id000.apps.googleusercontent.com", true],
    ["0-x.apps.googleusercontent.com", true],
    ["123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com", false],
    ["100000000000-x.apps.googleusercontent.com", false],
    ["", false],
  ])("%s is the placeholder: %s", (id, placeholder) => {
    expect(googlePlaceholderId(id)).toBe(placeholder);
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
