// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { ApiError } from "./api";
import { ADMIN_VIEW_KEY, loadWorkspace, WORKSPACE_FAILED } from "./workspace";

type Answers = Record<string, unknown | ApiError>;
const fetcher = (answers: Answers) => async <T,>(path: string): Promise<T> => {
  const a = answers[path];
  if (a instanceof ApiError) throw a;
  if (a === undefined) throw new ApiError("That did not work just now.", 500);
  return a as T;
};

const active = { "/api/membership/self": { agencyName: "Reyes Agency", status: "active" } };

describe("loading the workspace", () => {
  beforeEach(() => localStorage.clear());

  it("is no membership unless the status is active", async () => {
    const w = await loadWorkspace("t", fetcher({ "/api/membership/self": { agencyName: null, status: "pending" } }));
    expect(w.member).toBe(false);
  });

  it.each([
    ["setter", ["setter"], "setter"],
    ["advisor", ["advisor"], "advisor"],
    ["admin", ["setter", "advisor"], "setter"],
  ])("gives a %s the views %j", async (role, views, active_) => {
    const w = await loadWorkspace("t", fetcher({ ...active, "/api/kiv/me": { role, coaching: { server: true } } }));
    expect(w).toMatchObject({ member: true, role, views, activeView: active_, serverCoach: true });
  });

  it("keeps an admin's chosen view", async () => {
    localStorage.setItem(ADMIN_VIEW_KEY, "advisor");
    const w = await loadWorkspace("t", fetcher({ ...active, "/api/kiv/me": { role: "admin" } }));
    expect(w.activeView).toBe("advisor");
  });

  it("fails on an unknown role", async () => {
    await expect(loadWorkspace("t", fetcher({ ...active, "/api/kiv/me": { role: "owner" } }))).rejects.toThrow(WORKSPACE_FAILED);
  });

  const fallback: [string, unknown, string | null][] = [
    ["a signals list without access field", { signals: [] }, "setter"],
    ["access with the advisor flag", { workspaceAccess: true, advisor: true }, "advisor"],
    ["access without it", { workspaceAccess: true }, "setter"],
    ["no access", { workspaceAccess: false, signals: [] }, null],
    ["nothing usable", {}, null],
  ];
  it.each(fallback)("falls back on 404 to the signals endpoint: %s", async (_n, signals, role) => {
    const load = loadWorkspace(
      "t",
      fetcher({
        ...active,
        "/api/kiv/me": new ApiError("Not found", 404),
        "/api/clients/signals?workspace=views": signals,
      }),
    );
    if (role) await expect(load).resolves.toMatchObject({ role });
    else await expect(load).rejects.toThrow(WORKSPACE_FAILED);
  });

  it("does not fall back on other failures", async () => {
    const load = loadWorkspace("t", fetcher({ ...active, "/api/kiv/me": new ApiError("Server down", 503) }));
    await expect(load).rejects.toThrow("Server down");
  });
});
