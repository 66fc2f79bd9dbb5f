// "Call this client" from the CRM screens, in a real browser against a stand-in with the demo book:
// the note-taker screen opens on that client, named from the CRM's book, with the recording notice
// of the client's state. The shell's engine is the scripted stand-in (fake-engine.mjs).
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { startBrowser, startStandin } from "./harness.mjs";
import { fakeEngine } from "./fake-engine.mjs";

const NOTICE = "This call is recorded so I can keep good notes for you. Is that all right?";

async function signUp(page, url) {
  await page.goto(`${url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByRole("button", { name: "Create account", pressed: false }).click();
  await page.getByLabel("First name").fill("Noor");
  await page.getByLabel("Email").fill("noor@example.com");
  await page.getByLabel("Password").fill("a good password");
  await page.locator('button[type="submit"]').click();
  await page.getByRole("heading", { name: "Signals" }).waitFor();
}

/** The signed-in agent's signals payload, as the CRM screens read it. */
function book(page) {
  return page.evaluate(async () => {
    const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
    const res = await fetch("/api/kiv/signals?view=setter", { headers: { Authorization: `Bearer ${token}` } });
    return res.json();
  });
}

/** Moves a client of the signed-in agent's book to another state with the contact edit. */
function moveClient(page, clientId, state) {
  return page.evaluate(
    async ({ clientId, state }) => {
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const headers = { Authorization: `Bearer ${token}`, "Content-Type": "application/json" };
      const { client: c } = await (await fetch(`/api/clients/kiv-profile?clientId=${clientId}`, { headers })).json();
      const keep = ["firstName", "lastName", "phone", "email", "birthDate", "policy", "product", "money", "helpedWith"];
      const body = Object.fromEntries(keep.filter((k) => c[k] != null).map((k) => [k, c[k]]));
      const res = await fetch(`/api/clients/contacts/${clientId}`, { method: "PUT", headers, body: JSON.stringify({ ...body, state }) });
      return res.status;
    },
    { clientId, state },
  );
}

const firstName = (name) => name.split(" ")[0];

describe("calling a client from the CRM screens", { timeout: 240000 }, () => {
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
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  afterEach(async (t) => {
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/${t.name.slice(0, 40).replace(/\W+/g, "-")}.png` });
  });

  /**
   * An open signal whose client lives in `state`, with that client. The demo book's places are
   * drawn at random per workspace, so a client of an unused signal moves there when none does,
   * through the CRM's own edit (which the note-taker must then see at once).
   */
  const used = new Set();
  async function signalIn(state) {
    const unused = data.signals.filter((s) => !used.has(s.clientId));
    let signal = unused.find((s) => data.clients.find((c) => c.id === s.clientId)?.state === state);
    if (!signal) {
      signal = unused[0];
      assert.ok(signal, "the demo book has open signals");
      assert.equal(await moveClient(page, signal.clientId, state), 200);
      data = await book(page);
    }
    used.add(signal.clientId);
    return { signal, client: data.clients.find((c) => c.id === signal.clientId) };
  }

  it("a signal's call button opens the note-taker on its client with the notice of the client's state", async () => {
    const cases = [
      {
        state: "FL",
        heading: (first) => `Read this to ${first} before you start`,
        stateLine: "Florida requires everyone on the call to agree to recording.",
        button: "I said it. Start notes",
      },
      { state: "TX", heading: () => "Recording notice", stateLine: null, button: "They know. Start notes" },
    ];
    for (const c of cases) {
      const { signal, client } = await signalIn(c.state);
      assert.equal(client.state, c.state);
      const first = firstName(client.name);
      // From the list of signals, the way an agent gets there.
      await page.goto(`${standin.url}/#/home`);
      await page.getByTestId("signal-card").first().waitFor();
      await page.locator(`a[href$="/signal/${signal.id}"]`).first().click();
      const call = page.getByRole("button", { name: `Call ${first}`, exact: true });
      await call.waitFor();
      if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/signal-${c.state}.png` });
      await call.click();
      await page.waitForURL((u) => u.hash.startsWith("#/notetaker?"));
      const search = new URLSearchParams(new URL(page.url()).hash.split("?")[1]);
      assert.equal(search.get("clientId"), client.id);
      assert.equal(search.get("signalId"), signal.id);
      await page.getByRole("heading", { level: 1, name: client.name }).waitFor();
      await page.getByRole("heading", { name: c.heading(first) }).waitFor();
      await page.getByText(NOTICE).waitFor();
      assert.equal(await page.getByText("requires everyone on the call").count(), c.stateLine ? 1 : 0, c.state);
      if (c.stateLine) await page.getByText(c.stateLine).waitFor();
      await page.getByRole("button", { name: c.button }).waitFor();
      if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/notetaker-${c.state}.png` });
    }
  });

  it("a call from a signal carries the signal's talk-flow points and first prompt, live and in the recap", async () => {
    const { signal, client } = await signalIn("TX");
    assert.ok(signal.topic && signal.flow?.opener && signal.flow?.offer, "the demo signal has a talk flow");
    // The point names the signal as the agent knows it: its product, else its topic.
    const topic = signal.productLabel || signal.topic;
    await page.goto(`${standin.url}/#/notetaker?clientId=${client.id}&signalId=${signal.id}`);
    await page.getByRole("button", { name: "They know. Start notes" }).click();
    await page.getByRole("button", { name: "Stop and save" }).waitFor();
    await page.getByText(signal.flow.opener, { exact: true }).waitFor();
    await page.getByText(`Bring up ${topic}`).waitFor();
    await page.getByText("Set the appointment", { exact: true }).waitFor();
    await page.getByText("Goal: set the appointment", { exact: false }).waitFor();
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/signal-call-live.png` });
    await page.evaluate(() => window.__fakeEngine.line("them", "Sure, I can talk for a few minutes."));
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByText(/^Saved: the note/).waitFor();
    const notes = await page.evaluate(async () => {
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const res = await fetch("/api/kiv/notetaker/sessions?view=default", { headers: { Authorization: `Bearer ${token}` } });
      return (await res.json()).items[0].notes;
    });
    assert.match(notes, new RegExp(`Missed: [^\\n]*Bring up ${topic.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
    assert.match(notes, /Set the appointment/);
  });

  it("a client's page calls that client too, with the client's key facts on the live screen", async () => {
    const client = data.clients.find((c) => c.state === "TX" && c.policy);
    assert.ok(client, "the demo book has a Texas client with a policy");
    await page.goto(`${standin.url}/#/client/${client.id}`);
    await page.getByRole("button", { name: `Call ${firstName(client.name)}`, exact: true }).click();
    await page.getByRole("heading", { level: 1, name: client.name }).waitFor();
    await page.getByRole("button", { name: "They know. Start notes" }).click();
    await page.getByRole("button", { name: "Stop and save" }).waitFor();
    await page.getByText(client.policy).first().waitFor();
    await page.getByText("TX", { exact: true }).first().waitFor();
  });
});
