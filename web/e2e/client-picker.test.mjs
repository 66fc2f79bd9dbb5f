// Picking the call's client from the book on the note-taker screen, in a real browser against a
// stand-in with the demo book: before the call ("Start listening", then who the call is with) the
// recording notice follows the picked client's state; after a call without a client the notes are
// saved on the client picked then. The shell's engine is the scripted stand-in (fake-engine.mjs).
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { startBrowser, startStandin } from "./harness.mjs";
import { fakeEngine } from "./fake-engine.mjs";

async function signUp(page, url) {
  await page.goto(`${url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByRole("button", { name: "Create account", pressed: false }).click();
  await page.getByLabel("First name").fill("Lena");
  await page.getByLabel("Email").fill("lena@example.com");
  await page.getByLabel("Password").fill("a good password");
  await page.locator('button[type="submit"]').click();
  await page.getByRole("heading", { name: "Signals" }).waitFor();
}

/** A request to the stand-in with the page's signed-in token. */
function api(page, method, path, body) {
  return page.evaluate(
    async ({ method, path, body }) => {
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const res = await fetch(path, {
        method,
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json().catch(() => null) };
    },
    { method, path, body },
  );
}

/** Moves a client of the book to another state with the contact edit. */
async function moveClient(page, clientId, state) {
  const { client: c } = (await api(page, "GET", `/api/clients/kiv-profile?clientId=${clientId}`)).body;
  const keep = ["firstName", "lastName", "phone", "email", "birthDate", "policy", "product", "money", "helpedWith"];
  const body = Object.fromEntries(keep.filter((k) => c[k] != null).map((k) => [k, c[k]]));
  return (await api(page, "PUT", `/api/clients/contacts/${clientId}`, { ...body, state })).status;
}

const book = async (page) => (await api(page, "GET", "/api/kiv/signals?view=setter")).body;
const say = (page, side, text) => page.evaluate(([s, t]) => window.__fakeEngine.line(s, t, true), [side, text]);
const firstName = (name) => name.split(" ")[0];

/** "Start listening" from the header with no call left over from an earlier case. */
async function startListening(page, url) {
  await page.evaluate(() => localStorage.removeItem("fake-engine"));
  await page.goto(`${url}/#/kiv-settings`);
  await page.reload();
  await page.getByRole("button", { name: "Start listening" }).click();
  await page.getByRole("heading", { name: "Who is this call with?" }).waitFor();
}

describe("picking the call's client on the note-taker screen", { timeout: 240000 }, () => {
  let standin;
  let browser;
  let page;
  let data;

  before(async () => {
    standin = await startStandin(["--seed", "demo"]);
    browser = await startBrowser();
    await browser.context.addInitScript(fakeEngine);
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await signUp(page, standin.url);
    data = await book(page);
    assert.ok(data.clients.length > 2, "the demo book has clients");
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  afterEach(async (t) => {
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/${t.name.slice(0, 40).replace(/\W+/g, "-")}.png` });
  });

  /** A client with a name no one else in the book shares, living in `state`. */
  const used = new Set();
  async function clientIn(state) {
    const unique = (c) => !used.has(c.id) && data.clients.filter((o) => o.name === c.name).length === 1;
    let client = data.clients.find((c) => unique(c) && c.state === state);
    if (!client) {
      client = data.clients.find(unique);
      assert.equal(await moveClient(page, client.id, state), 200);
      data = await book(page);
      client = data.clients.find((c) => c.id === client.id);
    }
    used.add(client.id);
    return client;
  }

  it("starts the call for the client picked before it, with the notice of the client's state", async () => {
    const cases = [
      { state: "FL", heading: (first) => `Read this to ${first} before you start`, button: "I said it. Start notes", florida: 1 },
      { state: "TX", heading: () => "Recording notice", button: "They know. Start notes", florida: 0 },
    ];
    for (const c of cases) {
      const client = await clientIn(c.state);
      await startListening(page, standin.url);
      const search = page.getByRole("searchbox", { name: "Search your clients" });
      await search.fill("zzqx nobody");
      await page.getByText("No clients match “zzqx nobody”.").waitFor();
      await search.fill(client.name);
      if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/picker-who-${c.state}.png` });
      await page.getByRole("button", { name: `Pick ${client.name}` }).click();
      await page.getByRole("heading", { level: 1, name: client.name }).waitFor();
      await page.getByRole("heading", { name: c.heading(firstName(client.name)) }).waitFor();
      assert.equal(await page.getByText("Florida requires everyone on the call").count(), c.florida, c.state);
      await page.getByRole("button", { name: c.button }).click();
      await page.getByRole("button", { name: "Stop and save" }).waitFor();
      await say(page, "them", "We spoke about the review.");
      await page.getByRole("button", { name: "Stop and save" }).click();
      await page.getByText(/^Saved: the note/).waitFor();
      const [note] = (await api(page, "GET", "/api/kiv/notetaker/sessions?view=default")).body.items;
      assert.equal(note.client_name, client.name);
      assert.match(note.notes, new RegExp(`^Recording notice [^\\n]*\\(${c.state}\\)\\.\\n`));
    }
  });

  it("saves a call without a client on the client picked after it stops", async () => {
    const client = await clientIn("TX");
    assert.ok(client.phone, "the demo client has a phone");
    await startListening(page, standin.url);
    await page.getByRole("button", { name: "Start without a client" }).click();
    await page.getByRole("button", { name: "I said it. Start notes" }).click();
    await page.getByRole("button", { name: "Stop and save" }).waitFor();
    await say(page, "them", "We keep $12,000 in savings.");
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByRole("heading", { name: "Who was this call with?" }).waitFor();
    await page.getByRole("button", { name: "Keep in Unfiled notes" }).waitFor();
    // By phone, written the way an agent might type it.
    await page.getByRole("searchbox", { name: "Search your clients" }).fill(client.phone);
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/picker-client.png` });
    await page.getByRole("button", { name: `Pick ${client.name}` }).click();
    await page.getByText("Saved: the note and 2 facts.").waitFor();
    const [note] = (await api(page, "GET", "/api/kiv/notetaker/sessions?view=default")).body.items;
    assert.equal(note.client_name, client.name);
    assert.equal(note.summary, `Talked with ${client.name} about their Savings. Amounts they gave: $12,000 (Savings).`);
    assert.deepEqual((await api(page, "GET", "/api/kiv/notetaker/unfiled")).body.items, []);
    await page.getByRole("button", { name: "See call notes" }).click();
    await page.locator(`[data-session="${note.session_id}"]`).getByText(client.name, { exact: true }).waitFor();
  });

  it("offers the sample book in sample mode", async () => {
    await page.evaluate(() => localStorage.setItem("kiv.sample", "on"));
    try {
      await startListening(page, standin.url);
      const search = page.getByRole("searchbox", { name: "Search your clients" });
      await search.fill("sarasota");
      await page.getByRole("button", { name: "Pick Linda Alvarez" }).waitFor();
      // A phone of the demo book the sample's (555) numbers never have.
      const phone = data.clients.find((c) => c.phone && !c.phone.includes("555"))?.phone;
      assert.ok(phone, "the demo book has phones outside 555");
      await search.fill(phone);
      await page.getByText(`No clients match “${phone}”.`).waitFor();
    } finally {
      await page.evaluate(() => localStorage.removeItem("kiv.sample"));
    }
  });
});
