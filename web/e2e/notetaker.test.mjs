// The note-taker screens in a real browser against the stand-in, with the shell's note-taker
// engine and journal played by a scripted stand-in (fake-engine.mjs) so that each case can be set
// up exactly: lines said, a server that fails, a page reload, a run cut off.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { startBrowser, startStandin } from "./harness.mjs";
import { fakeEngine } from "./fake-engine.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function signUp(page, url, first, email) {
  await page.goto(`${url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByRole("button", { name: "Create account", pressed: false }).click();
  await page.getByLabel("First name").fill(first);
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill("a good password");
  await page.locator('button[type="submit"]').click();
  await page.getByRole("heading", { name: "Signals" }).waitFor();
}

/** A request to the stand-in with the page's signed-in token. */
function api(page, method, path, body, headers = {}) {
  return page.evaluate(
    async ({ method, path, body, headers }) => {
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const res = await fetch(path, {
        method,
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...headers },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json().catch(() => null) };
    },
    { method, path, body, headers },
  );
}

const CLIENTS = {
  fl: { firstName: "Rosa", lastName: "Diaz", state: "FL" },
  tx: { firstName: "Tom", lastName: "Hale", state: "TX" },
  none: { firstName: "Ida", lastName: "Moss" },
};

/** The ids of CLIENTS in the signed-in agent's CRM book, by key (set by each suite's set-up). */
let ids = {};

/** Puts CLIENTS in the signed-in setter's book through the CRM, where the note-taker finds them. */
async function addClients(page) {
  const out = {};
  for (const [key, fields] of Object.entries(CLIENTS)) {
    const res = await api(page, "POST", "/api/clients/contacts", fields);
    assert.equal(res.status, 201, JSON.stringify(res.body));
    out[key] = res.body.client.id;
  }
  return out;
}

/** Opens the note-taker afresh: no call left running by an earlier case, a new call screen. */
async function openCall(page, url, search) {
  await page.evaluate(() => localStorage.removeItem("fake-engine"));
  await page.goto(`${url}/#/kiv-settings`);
  await page.reload();
  await page.getByRole("link", { name: "Settings" }).waitFor();
  await page.goto(`${url}/#/notetaker?${search}`);
}

async function startNotes(page, button) {
  await page.getByRole("button", { name: button }).click();
  await page.getByRole("button", { name: "Stop and save" }).waitFor();
  await page.getByText("Rec", { exact: true }).waitFor();
}

const say = (page, side, text, final = true) => page.evaluate(([s, t, f]) => window.__fakeEngine.line(s, t, f), [side, text, final]);
const engine = (page) => page.evaluate(() => window.__fakeEngine.state());
const sessionsOf = async (page, view) => (await api(page, "GET", `/api/kiv/notetaker/sessions?view=${view}`)).body.items;

describe("note-taker screens against the stand-in", { timeout: 300000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin();
    browser = await startBrowser();
    await browser.context.addInitScript(fakeEngine);
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await signUp(page, standin.url, "Sam", "sam@example.com");
    ids = await addClients(page);
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  // The screen as it was when a case ended: look here when one fails (KIV_SHOTS=DIR).
  afterEach(async (t) => {
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/${t.name.slice(0, 40).replace(/\W+/g, "-")}.png` });
  });

  it("asks for the spoken notice in Florida and for an unknown state, not in Texas", async () => {
    const cases = [
      { client: "fl", heading: "Read this to Rosa before you start", stateLine: "Florida requires everyone on the call to agree to recording.", button: "I said it. Start notes" },
      { client: "none", heading: "Read this to Ida before you start", stateLine: null, button: "I said it. Start notes" },
      { client: "tx", heading: "Recording notice", stateLine: null, button: "They know. Start notes" },
    ];
    for (const c of cases) {
      await openCall(page, standin.url, `clientId=${ids[c.client]}`);
      await page.getByRole("heading", { name: c.heading }).waitFor();
      await page.getByText("This call is recorded so I can keep good notes for you. Is that all right?").waitFor();
      assert.equal(await page.getByText("requires everyone on the call").count(), c.stateLine ? 1 : 0, c.client);
      if (c.stateLine) await page.getByText(c.stateLine).waitFor();
      await page.getByRole("button", { name: c.button }).waitFor();
    }
    // Leaving at the notice drops the unrecorded sessions on the server: nothing is listed.
    await page.goto(`${standin.url}/#/kiv-call-notes`);
    await page.getByText("No call notes yet").waitFor();
  });

  it("takes a call: lines, the coach line, points, stop and save, then call notes with archive and restore", async () => {
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await startNotes(page, "They know. Start notes");
    await page.getByText("Listen. A line to say shows here when something comes up.").waitFor();
    await say(page, "you", "Thanks for taking the call. Where are you today with retirement?");
    await say(page, "them", "I have a small pension and about two hundred thousand in my 401k.");
    // The page's own coach: the money detector's card for the workplace plan.
    await page.getByText("Ask: is the 401k the only thing set aside, or is there anything else?").waitFor();
    await page.getByText("3 of 5").waitFor();
    await page.getByText("$200,000 (401(k))").waitFor();
    await say(page, "them", "I want to retire next", false);
    await page.getByRole("button", { name: "Transcript" }).click();
    await page.getByText("I want to retire next", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Coach" }).click();
    // Pause and resume reach the engine; the header's control shows the state.
    await page.getByRole("button", { name: "Pause" }).click();
    await page.getByText("Paused", { exact: true }).first().waitFor();
    await page.getByRole("button", { name: "Resume" }).click();
    await page.getByText("Rec", { exact: true }).waitFor();
    assert.deepEqual((await engine(page)).requests.filter((op) => op === "pause" || op === "resume"), ["pause", "resume"]);
    // Leaving the screen keeps the call running; the header's control brings it back.
    await page.getByRole("link", { name: "Call notes" }).click();
    await page.getByRole("heading", { name: "Call notes", exact: true }).waitFor();
    await say(page, "you", "What time works for a review?");
    await page.getByRole("button", { name: "Listening" }).click();
    await page.getByText("4 of 5").waitFor();
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByText("Saved: the note and 2 facts.").waitFor();
    const [note] = await sessionsOf(page, "default");
    assert.equal(note.client_name, "Tom Hale");
    assert.equal(note.summary, "Talked with Tom Hale about their Pension and 401(k). Amounts they gave: $200,000 (401(k)).");
    assert.match(note.notes, /^Recording notice given at \d{1,2}:\d\d [AP]M \(TX\)\.\n/);
    assert.match(note.notes, /- Accounts: Pension, 401\(k\)\n- Amounts: \$200,000 \(401\(k\)\)$/);
    assert.equal((await engine(page)).journal[note.session_id], undefined, "a filed call leaves the journal");

    await page.getByRole("button", { name: "See call notes" }).click();
    const item = page.locator(`[data-session="${note.session_id}"]`);
    await item.getByText("Tom Hale", { exact: true }).waitFor();
    await item.getByRole("button", { name: "Archive" }).click();
    await page.getByText("No call notes yet").waitFor();
    await page.getByRole("button", { name: "Archived" }).click();
    await item.getByRole("button", { name: "Restore" }).click();
    await page.getByText("Nothing archived").waitFor();
    await page.getByRole("button", { name: "Recent" }).click();
    await item.waitFor();
  });

  it("keeps the last words: the engine's line at Stop replaces the draft it finishes", async () => {
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await startNotes(page, "They know. Start notes");
    await say(page, "them", "I have a pension.");
    await say(page, "them", "And we keep some money in sav", false);
    await page.evaluate(() => window.__fakeEngine.atStop("them", "And we keep some money in savings at the bank."));
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByText(/^Saved: the note/).waitFor();
    const [note] = await sessionsOf(page, "default");
    assert.equal(note.summary, "Talked with Tom Hale about their Pension and Savings. No money or timing details came up.");
    assert.doesNotMatch(note.notes, /first heard/);
  });

  it("saves the drafts as heard when the engine does not answer Stop in 10 s, and says so in the notes", async () => {
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await startNotes(page, "They know. Start notes");
    await say(page, "them", "I have a pension.");
    await say(page, "them", "And an IRA at the", false);
    await page.evaluate(() => window.__fakeEngine.withholdStop());
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByText("Saving the last words…").waitFor();
    assert.equal(await page.getByRole("button", { name: "Stop and save" }).isDisabled(), true);
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/saving-last-words.png` });
    await page.getByText(/^Saved: the note/).waitFor({ timeout: 20000 });
    const [note] = await sessionsOf(page, "default");
    assert.equal(note.summary, "Talked with Tom Hale about their Pension and IRA. No money or timing details came up.");
    assert.match(note.notes, /\nKiv did not finish the last words in time, so the last lines are kept as first heard and may be cut short\.\n/);
  });

  it("gives the exact summary, notes and facts for scripted calls", async () => {
    const table = [
      {
        lines: [["them", "My CD comes due in March and I have $40,000 in it."], ["them", "I'm worried about taxes."]],
        summary: "Talked with Tom Hale about their CD. Amounts they gave: $40,000 (CD).",
        facts: [["account_types", "CD"], ["retirement_savings", "$40,000 (CD)"]],
        tail: ["- Accounts: CD", "- Amounts: $40,000 (CD)"],
      },
      {
        lines: [["them", "We need $4,500 a month to live on."], ["them", "I'm retiring in 6 months and my advisor says I'm fine."]],
        summary: "Talked with Tom Hale. Amounts they gave: $4,500 a month.",
        facts: [["income_need", "$4,500 a month"], ["retirement_timing", "in 6 months"], ["current_advisor", "Has an advisor today"]],
        tail: ["- Amounts: $4,500 a month", "- Retirement timing: in 6 months", "- Has an advisor today"],
      },
    ];
    for (const row of table) {
      await openCall(page, standin.url, `clientId=${ids.tx}`);
      await startNotes(page, "They know. Start notes");
      for (const [side, text] of row.lines) await say(page, side, text);
      await page.getByText(row.lines.at(-1)[1]).first().waitFor({ state: "attached" });
      await page.getByRole("button", { name: "Stop and save" }).click();
      await page.getByTestId("save-message").waitFor();
      const [note] = await sessionsOf(page, "default");
      assert.equal(note.summary, row.summary);
      assert.deepEqual(note.facts.map((f) => [f.key, f.value]), row.facts);
      assert.deepEqual(note.notes.split("\n").slice(-row.tail.length), row.tail);
    }
  });

  it("falls back to a device-only call when the server cannot be reached, and files it later", async () => {
    await page.route("**/api/kiv/notetaker/start", (route) => route.abort("connectionrefused"));
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await page.getByText("The notes server cannot be reached, so this call is kept on this PC").waitFor();
    // Without the server the client's state is unknown, so the notice is said out loud.
    await startNotes(page, "I said it. Start notes");
    await say(page, "them", "I keep my savings at the credit union.");
    const running = await engine(page);
    assert.deepEqual(running.journal[running.current].lines.map((l) => l.text), ["I keep my savings at the credit union."], "a device-only call is journaled too");
    assert.equal(running.journal[running.current].meta.deviceOnly, true);
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByText("Could not save the notes.").waitFor();
    const pending = await page.evaluate(() => JSON.parse(localStorage.getItem(Object.keys(localStorage).find((k) => k.startsWith("kiv.notetaker.pending.") && !k.includes(":corrupt:")))));
    assert.equal(pending.length, 1);
    assert.match(pending[0].sessionId, /^local-ios-/);
    await page.unroute("**/api/kiv/notetaker/start");
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Saved: the note and 1 fact.").waitFor();
    const [note] = await sessionsOf(page, "default");
    assert.equal(note.summary, "Talked with the client about their Savings. No money or timing details came up.");
    assert.equal(note.client_name, "Tom Hale", "filed on the client through a fresh session");
  });

  it("recovers an offline call cut off by closing the page into this PC's unfiled notes, never to the server", async () => {
    await page.route("**/api/kiv/notetaker/start", (route) => route.abort("connectionrefused"));
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await page.getByText("The notes server cannot be reached, so this call is kept on this PC").waitFor();
    await startNotes(page, "I said it. Start notes");
    await say(page, "them", "My annuity pays me every month.");
    const { current, journal } = await engine(page);
    assert.match(current, /^local-/);
    assert.equal(journal[current].lines.length, 1, "the journal holds the call while it runs");
    const before = (await sessionsOf(page, "default")).length;
    await page.evaluate(() => window.__fakeEngine.exit());
    await page.close();
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await page.goto(`${standin.url}/#/home`);
    await page.getByText("Your last call was cut off. It's saved.").waitFor();
    await page.goto(`${standin.url}/#/kiv-call-notes`);
    const unfiled = page.locator("section", { has: page.getByRole("heading", { name: "Unfiled notes on this PC" }) });
    await unfiled.getByText("about their Annuity.", { exact: false }).waitFor();
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/unfiled-recovered.png` });
    const kept = await page.evaluate(() => Object.entries(localStorage).filter(([k]) => k.startsWith("kiv.notetaker.pending.") && !k.includes(":")).flatMap(([, v]) => JSON.parse(v)));
    const note = kept.find((n) => n.sessionId === current);
    assert.equal(note.deviceOnly, true);
    assert.equal(note.ended, true);
    assert.match(note.body.notes, /This call was cut off \(the app closed\)/);
    assert.equal((await sessionsOf(page, "default")).length, before, "nothing went to the server");
    assert.equal((await engine(page)).journal[current].flags.ended, true);
    // Filed from there, it goes to the server for the first time, on the client picked.
    await page.locator(`[data-unfiled="${current}"]`).getByRole("button", { name: "Pick the client" }).click();
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/file-picker.png` });
    await page.getByRole("searchbox", { name: "Search your clients" }).fill("Tom Hale");
    await page.getByRole("button", { name: "Pick Tom Hale" }).click();
    await page.getByText(/^Saved: the note/).waitFor();
    const profile = (await api(page, "GET", `/api/clients/kiv-profile?clientId=${ids.tx}`)).body;
    assert.match(profile.notes[0].summary, /about their Annuity\./);
    assert.equal((await engine(page)).journal[current], undefined, "a filed call leaves the journal");
  });

  it("keeps the pending list across a reload and a corrupt copy aside", async () => {
    await page.route("**/api/kiv/notetaker/*/end", (route) => route.fulfill({ status: 500, body: "{}" }));
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await startNotes(page, "They know. Start notes");
    await say(page, "them", "It's all in my IRA.");
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByText("Could not save the notes.").waitFor();
    await page.reload();
    await page.goto(`${standin.url}/#/kiv-call-notes`);
    await page.getByText("1 note is kept on this PC until the server takes it.").waitFor();
    await page.unroute("**/api/kiv/notetaker/*/end");
    await page.getByRole("button", { name: "Save now" }).click();
    await page.getByText("Talked with Tom Hale about their IRA.").first().waitFor();
    assert.equal(await page.getByText("kept on this PC until").count(), 0);

    const key = await page.evaluate(() => Object.keys(localStorage).find((k) => k.startsWith("kiv.notetaker.pending.") && !k.includes(":")));
    await page.evaluate((k) => localStorage.setItem(k, "{not json"), key);
    await page.reload();
    await page.getByRole("heading", { name: "Call notes", exact: true }).waitFor();
    await page.getByRole("button", { name: "Recent" }).waitFor();
    const kept = await page.evaluate((k) => Object.keys(localStorage).filter((x) => x.startsWith(`${k}:corrupt:`)).map((x) => localStorage.getItem(x)), key);
    assert.deepEqual(kept, ["{not json"]);
  });

  it("shows the first model download's progress, and says so plainly when the model host is out of reach", async () => {
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await page.evaluate(() => window.__fakeEngine.holdStart());
    await page.getByRole("button", { name: "They know. Start notes" }).click();
    await page.getByText("Starting", { exact: true }).waitFor();
    await page.evaluate(() =>
      window.__fakeEngine.emit({ type: "model", model: "base.en-q8_0", state: "downloading", bytes: 20_000_000, total: 81_781_811 }),
    );
    await page.getByText("Getting the speech model for the first call: 20 of 82 MB").waitFor();
    assert.equal(await page.getByRole("progressbar", { name: "Speech model download" }).getAttribute("value"), "24");
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/model-download.png` });
    await page.evaluate(() => {
      window.__fakeEngine.emit({ type: "model", model: "base.en-q8_0", state: "failed", message: "download failed: Could not resolve host: huggingface.co" });
      window.__fakeEngine.emit({ type: "error", code: "model-failed", message: "Kiv could not get its speech model: download failed: Could not resolve host: huggingface.co" });
      window.__fakeEngine.emit({ type: "state", state: "stopped" });
    });
    await page.getByRole("heading", { name: "Kiv could not get its speech model" }).waitFor();
    await page.getByText("the download site cannot be reached from this PC").waitFor();
    await page.getByRole("button", { name: "Start listening" }).first().waitFor();
    // Nothing was heard, so the server's session is dropped rather than kept as an empty note.
    assert.deepEqual((await sessionsOf(page, "default")).filter((n) => n.summary === ""), []);
    await page.evaluate(() => window.__fakeEngine.holdStart(false));
  });

  it("stops before starting when the microphone is turned off, with the way to turn it on", async () => {
    await page.evaluate(() => localStorage.removeItem("fake-engine"));
    await page.goto(`${standin.url}/#/kiv-settings`);
    await page.reload();
    await page.evaluate(() => window.__fakeEngine.setMic("denied"));
    await page.goto(`${standin.url}/#/notetaker?clientId=${ids.tx}`);
    await page.getByRole("heading", { name: "Turn on the microphone" }).waitFor();
    await page.getByText("hears your side of the call through the microphone").waitFor();
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/cant-mic.png` });
    await page.getByRole("button", { name: "Open Settings" }).click();
    await page.waitForFunction(() => window.__fakeEngine.state().requests.includes("openSettings:microphone"));
    assert.ok(!(await engine(page)).requests.includes("start"), "the engine was never started");
    await page.evaluate(() => window.__fakeEngine.setMic("granted"));
    await page.getByRole("button", { name: "Start listening" }).last().click();
    await page.getByRole("button", { name: "They know. Start notes" }).waitFor();
  });

  it("sends the headset setting with the start of listening", async () => {
    const startWith = async (headset) => {
      await page.evaluate(() => localStorage.removeItem("fake-engine"));
      await page.goto(`${standin.url}/#/kiv-settings`);
      await page.reload();
      await page.getByLabel("Headset: no echo to remove").setChecked(headset);
      if (headset && process.env.KIV_SHOTS)
        await page.screenshot({ path: `${process.env.KIV_SHOTS}/settings-headset.png`, fullPage: true });
      await page.goto(`${standin.url}/#/notetaker?clientId=${ids.tx}`);
      await startNotes(page, "They know. Start notes");
      return (await engine(page)).lastStart;
    };
    // Off by default: the request carries no field, and the engine removes the echo.
    await page.evaluate(() => localStorage.removeItem("kiv.headset"));
    await page.goto(`${standin.url}/#/kiv-settings`);
    assert.equal(await page.getByLabel("Headset: no echo to remove").isChecked(), false);
    assert.equal((await startWith(true)).echoCancel, false);
    assert.equal("echoCancel" in (await startWith(false)), false);
  });

  it("keeps a call without a client in Unfiled notes on this PC", async () => {
    await page.evaluate(() => localStorage.removeItem("fake-engine"));
    await page.goto(`${standin.url}/#/kiv-settings`);
    await page.reload();
    await page.getByRole("button", { name: "Start listening" }).click();
    await page.getByRole("button", { name: "Start without a client" }).click();
    await startNotes(page, "I said it. Start notes");
    await say(page, "them", "We keep $12,000 in savings.");
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByRole("heading", { name: "Who was this call with?" }).waitFor();
    await page.getByRole("button", { name: "Keep in Unfiled notes" }).click();
    await page.getByText("Saved: 2 facts. The note was not saved on the file. It is kept on this device in Unfiled notes.").waitFor();
    const unfiled = (await api(page, "GET", "/api/kiv/notetaker/unfiled")).body.items;
    assert.equal(unfiled.length, 1);
    assert.equal(unfiled[0].summary, "Talked with the client about their Savings. Amounts they gave: $12,000 (Savings).");
    await page.getByRole("button", { name: "See call notes" }).click();
    await page.getByRole("heading", { name: "Unfiled notes on this PC" }).waitFor();

    // Filing it: the home screen asks, Call notes offers the picker, the note reaches the client's page.
    await page.getByRole("link", { name: "Signals" }).click();
    const prompt = page.getByRole("region", { name: "Unfiled calls" });
    await prompt.getByText("Pick who each call was with.").waitFor();
    await prompt.getByText(/\d+ calls? ha(s|ve) no client yet\./).waitFor();
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/home-unfiled.png` });
    await prompt.getByRole("link", { name: "Pick the clients" }).click();
    await page.locator(`[data-unfiled="${unfiled[0].session_id}"]`).getByRole("button", { name: "Pick the client" }).click();
    await page.getByRole("searchbox", { name: "Search your clients" }).fill("Ida Moss");
    await page.getByRole("button", { name: "Pick Ida Moss" }).click();
    await page.getByText("Saved: the note.").waitFor();
    assert.deepEqual((await api(page, "GET", "/api/kiv/notetaker/unfiled")).body.items, []);
    const profile = (await api(page, "GET", `/api/clients/kiv-profile?clientId=${ids.none}`)).body;
    assert.equal(profile.notes[0].summary, "Talked with the client about their Savings. Amounts they gave: $12,000 (Savings).");
    await page.goto(`${standin.url}/#/client/${ids.none}`);
    await page.getByRole("list", { name: "Call notes" }).getByText("Amounts they gave: $12,000 (Savings).", { exact: false }).waitFor();
  });

  it("gives the header's Start listening back after leaving at \"who\"", async () => {
    await page.evaluate(() => localStorage.removeItem("fake-engine"));
    await page.goto(`${standin.url}/#/kiv-settings`);
    await page.reload();
    await page.getByRole("button", { name: "Start listening" }).click();
    await page.getByRole("heading", { name: "Who is this call with?" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Start listening" }).isDisabled(), true, "disabled while the screen opens");
    await page.getByRole("link", { name: "Signals" }).click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Start listening" }).isEnabled(), true);
  });

  it("re-adopts the running call after a page reload", async () => {
    await openCall(page, standin.url, `clientId=${ids.fl}`);
    await startNotes(page, "I said it. Start notes");
    await say(page, "them", "Before the reload.");
    const sessionBefore = (await engine(page)).current;
    await page.reload();
    await page.getByRole("button", { name: "Stop and save" }).waitFor();
    await page.getByRole("button", { name: "Transcript" }).click();
    await page.getByText("Before the reload.").waitFor();
    await say(page, "them", "After the reload.");
    await page.getByText("After the reload.").waitFor();
    assert.equal((await engine(page)).current, sessionBefore, "the same journal entry goes on");
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByText(/^Saved: the note/).waitFor();
    const [note] = await sessionsOf(page, "default");
    assert.equal(note.session_id, sessionBefore, "the server's session is the one started before the reload");
    assert.equal(note.client_name, "Rosa Diaz");
  });

  it("signs out with an unsent note only after saying so, keeps it for that person alone, and sends it at their next sign-in", async () => {
    await page.route("**/api/kiv/notetaker/*/end", (route) => route.fulfill({ status: 500, body: "{}" }));
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await startNotes(page, "They know. Start notes");
    await say(page, "them", "Most of it sits in a Roth IRA.");
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByText("Could not save the notes.").waitFor();
    const samId = await page.evaluate(() => JSON.parse(localStorage.getItem("kiv.auth")).user.id);
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Sign out" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("1 call is not saved on the server yet. It stays on this PC and is saved the next time you sign in.", { exact: false }).waitFor();
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/sign-out-unsent.png` });
    await dialog.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with email" }).waitFor();
    const kept = await page.evaluate((id) => JSON.parse(localStorage.getItem(`kiv.notetaker.pending.${id}`)), samId);
    assert.equal(kept.filter((n) => !n.ended).length, 1, "the unsent note stays on this PC");
    await page.unroute("**/api/kiv/notetaker/*/end");

    // Someone else on this PC sees nothing of it.
    await signUp(page, standin.url, "Lee", "lee@example.com");
    await page.goto(`${standin.url}/#/kiv-call-notes`);
    await page.getByText("No call notes yet").waitFor();
    assert.equal(await page.getByText("kept on this PC until").count(), 0);
    assert.deepEqual(await sessionsOf(page, "default"), []);
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("dialog").getByText("You can sign back in any time the same way you signed in.").waitFor();
    assert.equal(await page.getByRole("dialog").getByText("not saved on the server").count(), 0);
    await page.getByRole("dialog").getByRole("button", { name: "Sign out" }).click();

    // The same person's next sign-in sends it.
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByLabel("Email").fill("sam@example.com");
    await page.getByLabel("Password").fill("a good password");
    await page.locator('button[type="submit"]').click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    const unsent = () => page.evaluate((id) => JSON.parse(localStorage.getItem(`kiv.notetaker.pending.${id}`) ?? "[]").filter((n) => !n.ended).length, samId);
    for (let i = 0; i < 50 && (await unsent()); i++) await sleep(100);
    assert.equal(await unsent(), 0);
    const [note] = await sessionsOf(page, "default");
    assert.equal(note.summary, "Talked with Tom Hale about their IRA. No money or timing details came up.");
  });
});

describe("server coaching and cut-off calls", { timeout: 300000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin([
      "--set", "notetaker.server_coach=on",
      "--set", "notetaker.cut_off_ms=4000",
      "--set", "notetaker.resume_window_ms=1000",
    ]);
    browser = await startBrowser();
    await browser.context.addInitScript(fakeEngine);
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await signUp(page, standin.url, "Kim", "kim@example.com");
    ids = await addClients(page);
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  afterEach(async (t) => {
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/${t.name.slice(0, 40).replace(/\W+/g, "-")}.png` });
  });

  it("stops sending segments on a 409 while the call goes on; the journal keeps the rest", async () => {
    let segments = 0;
    await page.route("**/api/kiv/notetaker/*/segment", (route) => {
      segments++;
      if (segments === 2) return route.fulfill({ status: 409, contentType: "application/json", body: '{"error":"stop"}' });
      return route.continue();
    });
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await startNotes(page, "They know. Start notes");
    await say(page, "them", "I have a pension.");
    await page.getByText("Ask who helps them with that account today.").waitFor();
    await say(page, "them", "Second line.");
    await sleep(300);
    await say(page, "them", "Third line.");
    await say(page, "you", "Fourth line.");
    await page.getByRole("button", { name: "Transcript" }).click();
    await page.getByText("Fourth line.").waitFor();
    await sleep(500);
    assert.equal(segments, 2, "nothing is sent after the 409");
    const s = await engine(page);
    const entry = s.journal[s.current];
    const unacked = Object.values(entry.segments).filter((g) => !g.acked).map((g) => g.seq).sort();
    assert.deepEqual(unacked, [2, 3, 4]);
    const stored = await api(page, "GET", `/api/kiv/notetaker/${s.current}/segments`);
    assert.deepEqual(stored.body.items.map((g) => g.seq), [1]);
    await page.unroute("**/api/kiv/notetaker/*/segment");
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByTestId("save-message").waitFor();
  });

  it("after a cut-off run, acknowledges up to last_seq, sends the rest, then holds or files", async () => {
    const start = async (key, clientId) =>
      (await api(page, "POST", "/api/kiv/notetaker/start", { idempotency_key: key, surface: "mac", client_id: clientId })).body.session_id;
    const seg = (id, key, seq, text) => api(page, "POST", `/api/kiv/notetaker/${id}/segment`, { seq, text, at_ms: seq * 1000 }, { "X-Notetaker-Key": key });
    const userId = await page.evaluate(() => JSON.parse(localStorage.getItem("kiv.auth")).user.id);
    // B went quiet long ago: no longer resumable, so it is filed.
    const keyB = "ios-cutoff-bbbbbbbb";
    const idB = await start(keyB, ids.fl);
    await seg(idB, keyB, 1, "My pension is small.");
    await sleep(4500);
    // A is still open on the server: held for resuming.
    const keyA = "ios-cutoff-aaaaaaaa";
    const idA = await start(keyA, ids.tx);
    await seg(idA, keyA, 1, "Hello there.");
    const startedAt = Date.now() - 60000;
    const entry = (id, key, clientId, clientName, lines, segs) => ({
      sessionId: id,
      meta: { clientId, clientName, consentLine: "Recording notice given at 9:00 AM.", serverCoach: true, ctx: { key, noticeVersion: "v1" }, startedAt, owner: userId },
      at: startedAt,
      lines: lines.map((text, i) => ({ id: i, side: "them", text, atMs: i * 2000, final: true })),
      segments: Object.fromEntries(segs.map(([seq, text]) => [seq, { seq, text, atMs: seq * 1000, acked: false }])),
      flags: {},
    });
    await page.evaluate(
      (journal) => window.__fakeEngine.seed(journal),
      [
        entry(idA, keyA, ids.tx, "Tom Hale", ["Hello there.", "We have an IRA."], [[1, "Hello there."], [2, "We have an IRA."]]),
        entry(idB, keyB, ids.fl, "Rosa Diaz", ["My pension is small.", "And $90,000 in savings."], [[1, "My pension is small."], [2, "And $90,000 in savings."]]),
        { ...entry("nts-000000000000000000000000", "k", null, null, [], []), meta: { owner: userId, ctx: { key: "ios-empty-entry" } } },
      ],
    );
    await page.goto(`${standin.url}/#/home`);
    // A has been quiet only a moment: the server still takes it back.
    await api(page, "POST", `/api/kiv/notetaker/${idA}/heartbeat`, {}, { "X-Notetaker-Key": keyA });
    await page.reload();
    await page.getByText("Your last call was cut off. It's saved. Resume it in Call notes.").waitFor();
    // Inside the shell the card is the call panel's: the page sends it with its texts, and draws none.
    const card = await (async () => {
      for (let i = 0; i < 100; i++) {
        const c = (await engine(page)).panelCard;
        if (c) return c;
        await new Promise((r) => setTimeout(r, 100));
      }
      return null;
    })();
    assert.ok(card, "a cut-off card goes to the panel");
    assert.equal(card.sessionId, idA);
    assert.equal(card.client, "Tom Hale");
    assert.equal(card.tag, "Cut off, saved automatically");
    assert.equal(card.resume, "You can resume it for 23 more hours.");
    assert.equal(await page.getByRole("region", { name: "Cut-off call" }).count(), 0, "the page draws no card of its own");

    const s = await engine(page);
    assert.deepEqual(Object.keys(s.journal).sort(), [idA], "B is filed and the empty entry done; A is held");
    const a = s.journal[idA];
    assert.ok(a.flags.cut_off_hold, "A is marked held");
    assert.deepEqual(Object.values(a.segments).filter((g) => !g.acked), [], "every segment of A is acknowledged");
    const storedA = (await api(page, "GET", `/api/kiv/notetaker/${idA}/segments`)).body.items;
    assert.deepEqual(storedA.map((g) => [g.seq, g.text]), [[1, "Hello there."], [2, "We have an IRA."]], "seq 1 not sent twice, seq 2 sent");
    const recent = await sessionsOf(page, "default");
    const b = recent.find((n) => n.session_id === idB);
    assert.ok(b, "B is filed");
    assert.equal(b.summary, "Talked with Rosa Diaz about their Pension and Savings. Amounts they gave: $90,000 (Savings).");
    assert.match(b.notes, /This call was cut off \(the app closed\)\. The notes run to the last line heard \(\d{1,2}:\d\d [AP]M\)\./);

    // Resuming A carries its lines over and numbers new segments after the ones sent.
    await page.evaluate((id) => window.__fakeEngine.emit({ type: "panel", action: "cut-off-resume", sessionId: id }), idA);
    await page.getByRole("button", { name: "Stop and save" }).waitFor();
    await page.getByRole("button", { name: "Transcript" }).click();
    await page.getByText("We have an IRA.").waitFor();
    await say(page, "them", "It is about $60,000.");
    await page.getByText("It is about $60,000.").waitFor();
    for (let i = 0; i < 50; i++) {
      if ((await api(page, "GET", `/api/kiv/notetaker/${idA}/segments`)).body.items.length === 3) break;
      await sleep(100);
    }
    const resumed = (await api(page, "GET", `/api/kiv/notetaker/${idA}/segments`)).body.items;
    assert.deepEqual(resumed.map((g) => [g.seq, g.text]), [[1, "Hello there."], [2, "We have an IRA."], [3, "It is about $60,000."]]);
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByText(/^Saved: the note/).waitFor();
    const filedA = (await sessionsOf(page, "default")).find((n) => n.session_id === idA);
    assert.equal(filedA.summary, "Talked with Tom Hale about their IRA. Amounts they gave: $60,000 (IRA).");
  });
});

describe("an advisor's call", { timeout: 120000 }, () => {
  let standin;
  let browser;
  let page;
  let waitingCall;

  before(async () => {
    // Advisors do not add clients: this one's book is the demo book.
    standin = await startStandin(["--set", "auth.new_role=advisor", "--seed", "demo"]);
    browser = await startBrowser();
    await browser.context.addInitScript(fakeEngine);
    page = await browser.context.newPage();
    await page.goto(`${standin.url}/`);
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByRole("button", { name: "Create account", pressed: false }).click();
    await page.getByLabel("First name").fill("Ada");
    await page.getByLabel("Email").fill("ada@example.com");
    await page.getByLabel("Password").fill("a good password");
    await page.locator('button[type="submit"]').click();
    await page.getByRole("link", { name: "Today" }).waitFor();
    // A client in a state where the notice need not be said out loud.
    // A client in a state where the notice need not be said out loud, with a deal still open.
    // The past call waiting on an outcome is kept for its own case.
    waitingCall = (await api(page, "GET", "/api/copilot/activity?view=today")).body.waiting.find((m) => m.clientId);
    const { clients, deals } = (await api(page, "GET", "/api/kiv/signals?view=advisor")).body;
    const open = new Set(deals.filter((d) => !["funded", "lost", "disqualified", "signed"].includes(d.stageKey)).map((d) => d.clientId));
    const client = clients.find((c) => ["TX", "NY", "OH", "GA", "AZ", "NC"].includes(c.state) && open.has(c.id) && c.id !== waitingCall?.clientId);
    assert.ok(client, "the demo book has a client outside the all-party states with an open deal");
    ids = { tx: client.id, deal: deals.find((d) => d.clientId === client.id && open.has(d.clientId) && !["funded", "lost", "disqualified", "signed"].includes(d.stageKey)).id };
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("asks for the outcome and saves it with the notes", async () => {
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await startNotes(page, "They know. Start notes");
    await say(page, "them", "We rolled the 403b into an annuity.");
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByRole("heading", { name: "How did the call go?" }).waitFor();
    for (const o of ["Held", "No-show", "Rescheduled", "Signed", "Funded"]) await page.getByRole("button", { name: o, exact: true }).waitFor();
    await page.getByRole("button", { name: "Signed", exact: true }).click();
    await page.getByText("Saved: the note, 1 fact and outcome Signed.").waitFor();
    const [note] = await sessionsOf(page, "default");
    assert.equal(note.outcome, "Signed");
    assert.match(note.notes, /\nOutcome: Signed\.\n/);
    // The outcome moved the client's deal, and the note is on the client's page.
    const profile = (await api(page, "GET", `/api/clients/kiv-profile?clientId=${ids.tx}`)).body;
    assert.equal(profile.deals.find((d) => d.id === ids.deal).stageKey, "signed");
    assert.equal(profile.notes[0].id, note.session_id);
    await page.goto(`${standin.url}/#/kiv-advisor-client?id=${ids.tx}`);
    const listed = page.getByRole("list", { name: "Call notes" }).locator(`[data-note="${note.session_id}"]`);
    await listed.getByText("Talked with", { exact: false }).waitFor();
    await listed.getByText(/ · (under a minute|\d+ min) · Outcome: Signed$/).waitFor();
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/client-page-notes.png` });
  });

  it("an outcome takes the call off the advisor's \"Waiting on an outcome\" at once, without a reload", async () => {
    const waiting = waitingCall;
    assert.ok(waiting, "the demo day has a past call waiting on an outcome");
    await page.evaluate(() => localStorage.removeItem("fake-engine"));
    await page.goto(`${standin.url}/#/today`);
    await page.reload();
    const list = page.locator("h2:has-text('Waiting on an outcome') + ul");
    await list.getByText(waiting.clientName).first().waitFor();
    await page.evaluate(() => (window.__sameDocument = true));
    await page.evaluate((id) => (location.hash = `#/notetaker?clientId=${id}`), waiting.clientId);
    await startNotes(page, /Start notes$/);
    await say(page, "them", "It went fine, we talked it through.");
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByRole("button", { name: "Held", exact: true }).click();
    await page.getByText(/^Saved: the note.*outcome Held\./).waitFor();
    await page.getByRole("link", { name: "Today" }).click();
    await page.getByRole("heading", { name: "Waiting on an outcome" }).waitFor();
    await page.waitForFunction((name) => ![...document.querySelectorAll("h2 + ul li")].some((li) => li.textContent.includes(name) && li.closest("ul").previousElementSibling.textContent === "Waiting on an outcome"), waiting.clientName);
    assert.equal(await page.evaluate(() => window.__sameDocument), true, "no reload");
  });

  it("keeps the notes pending from the moment of Stop: leaving at the outcome question offers them again", async () => {
    await openCall(page, standin.url, `clientId=${ids.tx}`);
    await startNotes(page, "They know. Start notes");
    await say(page, "them", "We keep our savings in a CD.");
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByRole("heading", { name: "How did the call go?" }).waitFor();
    const pendingNow = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem(`kiv.notetaker.pending.${JSON.parse(localStorage.getItem("kiv.auth")).user.id}`) ?? "[]"));
    const [waiting] = await pendingNow();
    assert.equal(waiting.asking, "outcome");
    assert.match(waiting.body.summary, /CD/);
    // Leaving, and even closing the page, keeps them; nothing is sent without the answer.
    await page.getByRole("link", { name: "Today" }).click();
    await page.reload();
    await page.getByRole("link", { name: "Today" }).waitFor();
    await sleep(500);
    assert.equal((await pendingNow()).length, 1);
    assert.equal((await sessionsOf(page, "default")).filter((n) => n.summary.includes("CD")).length, 0);
    await page.getByRole("button", { name: "Start listening" }).click();
    await page.getByRole("heading", { name: "How did the call go?" }).waitFor();
    await page.getByText("These notes from an earlier call are kept on this PC. Answer this to save them.").waitFor();
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/offered-outcome.png` });
    await page.getByRole("button", { name: "Held", exact: true }).click();
    await page.getByText("Saved: the note, 1 fact and outcome Held.").waitFor();
    assert.deepEqual(await pendingNow(), []);
    const [note] = await sessionsOf(page, "default");
    assert.equal(note.outcome, "Held");
    await page.getByRole("button", { name: "Start a new call" }).click();
    await page.getByRole("heading", { name: "Who is this call with?" }).waitFor();
  });
});
