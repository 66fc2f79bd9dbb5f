import { describe, expect, it } from "vitest";
import { readAppleAuth } from "./apple";

describe("the Apple sign-in event", () => {
  it.each([
    [{ type: "appleAuth", ok: true, idToken: "aGVhZA.Ym9keQ.c2ln", givenName: " Sam ", familyName: " Lee " }, { token: "aGVhZA.Ym9keQ.c2ln", name: "Sam Lee" }],
    [{ type: "appleAuth", ok: true, idToken: "aGVhZA.Ym9keQ.c2ln" }, { token: "aGVhZA.Ym9keQ.c2ln", name: "" }],
    [{ type: "appleAuth", ok: true, idToken: "two.parts" }, "failed"],
    [{ type: "appleAuth", ok: true, idToken: "a.b.c+d" }, "failed"],
    [{ type: "appleAuth", ok: false, reason: "cancelled" }, "cancelled"],
    [{ type: "appleAuth", ok: false, reason: "denied" }, "failed"],
  ])("%j", (ev, want) => {
    expect(readAppleAuth(ev)).toEqual(want);
  });
});
