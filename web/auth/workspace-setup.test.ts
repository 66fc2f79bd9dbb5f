import { describe, expect, it, vi } from "vitest";
import { makeKivWorkspace, namesFrom } from "./workspace-setup";
import { WORDS } from "./words";

const reply = (status: number, body: unknown = {}) => async () =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

describe("workspace set-up", () => {
  it("posts the source and names with the bearer token", async () => {
    const fetchFn = vi.fn(reply(201, { created: true }));
    expect(await makeKivWorkspace("tok", { first_name: "Dana", last_name: "Reyes" }, fetchFn as never)).toEqual({
      kind: "created",
      created: true,
    });
    const [url, init] = fetchFn.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toMatch(/\/api\/crm-connect\/workspace$/);
    expect(init.method).toBe("POST");
    expect(init.headers).toMatchObject({ Authorization: "Bearer tok" });
    expect(JSON.parse(String(init.body))).toEqual({ source: "app", first_name: "Dana", last_name: "Reyes" });
  });

  it("leaves out names it does not have", async () => {
    const fetchFn = vi.fn(reply(200, { created: false }));
    expect(await makeKivWorkspace("tok", {}, fetchFn as never)).toEqual({ kind: "created", created: false });
    expect(JSON.parse(String((fetchFn.mock.calls[0] as unknown as [string, RequestInit])[1].body))).toEqual({ source: "app" });
  });

  const statuses: [number, unknown, unknown][] = [
    [404, {}, { kind: "not-here" }],
    [405, {}, { kind: "not-here" }],
    [401, {}, { kind: "failed", message: WORDS.signInAgain, retry: false }],
    [403, { code: "two_factor_code_needed" }, { kind: "failed", message: WORDS.twoFactor, retry: true }],
    [403, {}, { kind: "failed", message: WORDS.setupFailed, retry: true }],
    [409, {}, { kind: "failed", message: WORDS.teamPending, retry: false }],
    [429, {}, { kind: "failed", message: WORDS.tooMany, retry: true }],
    [500, {}, { kind: "failed", message: WORDS.setupFailed, retry: true }],
  ];
  it.each(statuses)("maps %i %j", async (status, body, want) => {
    expect(await makeKivWorkspace("tok", {}, reply(status, body) as never)).toEqual(want);
  });

  it("reads a lost connection as the network text", async () => {
    const offline = async () => Promise.reject(new TypeError("Failed to fetch"));
    expect(await makeKivWorkspace("tok", {}, offline as never)).toEqual({ kind: "failed", message: WORDS.network, retry: true });
  });
});

describe("names from the account data", () => {
  it.each([
    [{ first_name: "Dana", last_name: "Reyes", full_name: "X Y" }, { first_name: "Dana", last_name: "Reyes" }],
    [{ full_name: "Dana Maria Reyes" }, { first_name: "Dana", last_name: "Maria Reyes" }],
    [{ name: "Dana" }, { first_name: "Dana", last_name: undefined }],
    [{}, {}],
    [null, {}],
  ])("%j", (meta, want) => {
    expect(namesFrom(meta)).toEqual(want);
  });
});
