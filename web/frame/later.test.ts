import { describe, expect, it, vi } from "vitest";
import { later } from "./later";

describe("code loaded later", () => {
  it("loads once for every caller and keeps the value", async () => {
    const load = vi.fn(async () => "module");
    const item = later(load);
    expect(item.current()).toBeNull();
    const [a, b] = await Promise.all([item.load(), item.load()]);
    expect([a, b, item.current()]).toEqual(["module", "module", "module"]);
    await item.load();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("tries a failed load again on the next call", async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValue("module");
    const item = later(load);
    await expect(item.load()).rejects.toThrow("offline");
    expect(item.current()).toBeNull();
    await expect(item.load()).resolves.toBe("module");
    expect(load).toHaveBeenCalledTimes(2);
  });
});
