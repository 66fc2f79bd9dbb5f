// A whole call in the real program: kiv-desk under a virtual display with the real note-taker
// engine playing two recordings as the two sides of a call (its test-only capture), the build's
// random-weight test speech model (its lines are gibberish, but every path runs), and the stand-in
// coaching on the server. Lines reach the live screen, a client sentence naming a pension brings a
// coach line, stop saves the notes, and the stand-in holds every segment exactly once.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { CLIPS, DESK, MODEL, shot, signUpScript, sleep, startDesk, startDisplay, testEngineHome } from "./desk-harness.mjs";
import { startStandin } from "./harness.mjs";

const STANDIN_PORT = 54321;
const SIGN_UP = signUpScript("Nia", "nia.calls@example.com");

const missing = [DESK, MODEL, join(CLIPS, "speech_6s.wav")].find((p) => !existsSync(p));

describe("a call in kiv-desk with the real engine", { timeout: 300000, skip: missing ? `${missing} is missing` : false }, () => {
  let standin = null;
  let portBusy = null;
  let display;
  let desk;
  let home;

  before(async () => {
    try {
      standin = await startStandin(["--port", String(STANDIN_PORT), "--set", "notetaker.server_coach=on"]);
    } catch (err) {
      portBusy = `the stand-in could not listen on ${STANDIN_PORT}: ${err.message.split("\n")[0]}`;
      return;
    }
    let catalog;
    ({ home, catalog } = testEngineHome("kiv-desk-call-"));
    copyFileSync(join(CLIPS, "speech_6s.wav"), join(home, "them.wav"));
    copyFileSync(join(CLIPS, "speech_2p1s.wav"), join(home, "you.wav"));
    display = await startDisplay();
    desk = await startDesk(display.display, home, [
      `--test-capture=file:${join(home, "them.wav")},${join(home, "you.wav")}`,
      `--test-catalog=${catalog}`,
    ]);
  });

  after(async () => {
    await desk?.stop();
    display?.stop();
    await standin?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it("takes a call: lines on the live screen, a coach line, saved notes, every segment stored once", async (t) => {
    if (portBusy) return t.skip(portBusy);
    await desk.waitForText("Continue with email");
    await desk.js(SIGN_UP);
    await desk.waitForText("Signals");
    // The call's client comes from the CRM's book, where a setter adds contacts.
    const clientId = await desk.js(`
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const res = await fetch("http://127.0.0.1:${STANDIN_PORT}/api/clients/contacts", {
        method: "POST", headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
        body: JSON.stringify({ firstName: "Maria", lastName: "Lopez", state: "TX" }) });
      return res.status === 201 ? (await res.json()).client.id : "status " + res.status;`);
    assert.match(clientId, /^[0-9a-f-]{36}$/);

    await desk.js("location.hash = '#/notetaker?ask=1'");
    await desk.waitForText("Start without a client");
    await shot(display.display, "start");
    await desk.js(`location.hash = '#/notetaker?clientId=${clientId}'`);
    await desk.waitForText("They know. Start notes");
    await shot(display.display, "notice");
    await desk.click("They know. Start notes");
    await desk.waitForText("Stop and save");
    await desk.waitForText("Rec", 60000);
    await desk.click("Transcript");
    // The engine's own final lines (from both recordings, through the test model) reach the screen.
    const sides = await (async () => {
      const end = Date.now() + 180000;
      let seen = [];
      while (Date.now() < end) {
        seen = await desk.js("return [...document.querySelectorAll('.nt-line:not(.draft)')].map((p) => p.className)");
        if (seen.some((c) => c.includes("them")) && seen.some((c) => c.includes("you"))) return seen;
        await sleep(500);
      }
      throw new Error(`final lines of both sides did not reach the live screen (${seen}): ${desk.stderr().slice(-2000)}`);
    })();
    assert.ok(sides.length >= 2);
    await shot(display.display, "transcript");
    // The test model cannot hear real words, so the client's sentence naming a pension comes through
    // the shell's own event path, as the engine's lines do.
    await desk.js(`window.__KIV__.__emit("kiv-audio", { type: "line", id: 100000, side: "them", final: true, atMs: 9000,
      text: "I have a small pension from the county and a 401k from my old job." }); return true;`);
    await desk.click("Coach");
    await desk.waitForText("Ask who helps them with that account today.");
    await shot(display.display, "coach");

    await desk.click("Stop and save");
    const saved = await desk.waitFor((s) => /Saved: the note/.test(s) || s.includes("Could not save"), "the saved message", 60000);
    assert.match(saved, /Saved: the note/);
    await shot(display.display, "saved");

    // Every segment the page made is stored, once, in order, and the journal entry is done.
    const stored = await desk.js(`
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const h = { Authorization: "Bearer " + token };
      const list = await (await fetch("http://127.0.0.1:${STANDIN_PORT}/api/kiv/notetaker/sessions?view=default", { headers: h })).json();
      const id = list.items[0].session_id;
      const segs = await (await fetch("http://127.0.0.1:${STANDIN_PORT}/api/kiv/notetaker/" + id + "/segments", { headers: h })).json();
      return { id, summary: list.items[0].summary, client: list.items[0].client_name, segs: segs.items };`);
    assert.equal(stored.client, "Maria Lopez");
    assert.ok(stored.segs.length >= 2, `segments: ${JSON.stringify(stored.segs)}`);
    assert.deepEqual(stored.segs.map((s) => s.seq), stored.segs.map((_, i) => i + 1), "numbered 1..n, none twice");
    assert.ok(stored.segs.some((s) => s.text.includes("small pension from the county")));
    const db = spawnSync("sqlite3", [join(standin.dataDir, "notetaker.sqlite3"), `SELECT COUNT(*), COUNT(DISTINCT seq) FROM nt_segments WHERE session_id = '${stored.id}'`]);
    if (db.status === 0) assert.equal(String(db.stdout).trim(), `${stored.segs.length}|${stored.segs.length}`);
    assert.match(stored.summary, /^Talked with Maria Lopez about their Pension and 401\(k\)\./);
    const journal = join(home, "audio/Notetaker");
    const left = existsSync(journal) ? readdirSync(journal) : [];
    assert.deepEqual(left, [], "the journal entry is done once the notes are filed");
    await desk.click("See call notes");
    await desk.waitForText("Maria Lopez");
    await shot(display.display, "call-notes");
  });
});
