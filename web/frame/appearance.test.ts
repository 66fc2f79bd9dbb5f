import { describe, expect, it } from "vitest";
import { parseAppearance } from "./appearance";

describe("the stored appearance", () => {
  it.each([
    [null, "system", "glow"],
    ['{"mode":"dark","background":"solid"}', "dark", "solid"],
    ['{"mode":"light"}', "light", "glow"],
    ['{"mode":"sepia","background":"solid"}', "system", "solid"],
    ['{"mode":"DARK","background":"neon"}', "system", "glow"],
    ['"dark"', "system", "glow"],
    ["not json", "system", "glow"],
  ])("%j reads as %s/%s", (raw, mode, background) => {
    expect(parseAppearance(raw)).toEqual({ mode, background });
  });
});
