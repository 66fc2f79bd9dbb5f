import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { GOOGLE_CLIENT_ID } from "./config";

describe("the Google client id", () => {
  it("is the one the shell compiles in (config/google_client.json)", () => {
    const shared = JSON.parse(readFileSync(new URL("../config/google_client.json", import.meta.url), "utf8"));
    expect(shared.iosClientId).toMatch(/\.apps\.googleusercontent\.com$/);
    expect(GOOGLE_CLIENT_ID).toBe(shared.iosClientId);
  });
});
