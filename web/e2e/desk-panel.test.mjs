// The floating call panel of the real kiv-desk, under a virtual display with a window manager, the
// real note-taker engine (silent capture, the build's test model) and the stand-in. The panel is a
// second top-level window above the others that follows the page, its buttons act on the call,
// closing the main window never leaves a call recording unseen, a quit during a call asks and
// saves, and a call cut off by a crash comes back as the panel's card and is filed from it.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DESK, MODEL, deskShot, removeHome, signUpScript, sleep, startDesk, startDisplay, testEngineHome } from "./desk-harness.mjs";
import { startStandin } from "./harness.mjs";

const STANDIN_PORT = 54321;
const missing = [DESK, MODEL].find((p) => !existsSync(p)) ?? ["xprop", "xwininfo", "xdotool", "openbox"].find((t) => spawnSync("which", [t]).status !== 0);

const x = (display, cmd, args) => {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
  return r.status === 0 ? r.stdout : "";
};

/** The panel's X window, found by its title, with what the X server says of it. */
function panelWindow(display) {
  const id = x(display, "xdotool", ["search", "--name", "^Kiv Desk call$"]).trim().split("\n")[0];
  if (!id) return null;
  return {
    id,
    mapped: /Map State: IsViewable/.test(x(display, "xwininfo", ["-id", id])),
    at: (/Position: (\d+,\d+)/.exec(x(display, "xdotool", ["getwindowgeometry", id])) ?? [])[1],
    state: x(display, "xprop", ["-id", id, "_NET_WM_STATE"]),
    // On every workspace: the window manager says so by the state or by the desktop "all".
    sticky: /_NET_WM_STATE_STICKY/.test(x(display, "xprop", ["-id", id, "_NET_WM_STATE"])) ||
      /= 4294967295/.test(x(display, "xprop", ["-id", id, "_NET_WM_DESKTOP"])),
  };
}

async function until(what, test, ms = 30000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await test();
    if (last) return last;
    await sleep(200);
  }
  throw new Error(`${what} did not happen`);
}

describe("the call panel of kiv-desk", { timeout: 300000, skip: missing ? `${missing} is missing` : false }, () => {
  let standin = null;
  let portBusy = null;
  let display;
  let wm;
  let desk;
  let home;
  let catalog;
  let clientId;
  const start = () => startDesk(display.display, home, ["--test-capture=silence", `--test-catalog=${catalog}`]);
  const panel = async () => (await desk.control({ op: "panel" })).panel;
  // Clicks where the button is once the panel has stopped moving, as a person would: a line to say
  // that changes re-lays the panel out, and a click during that can miss the button.
  const click = async (label) => {
    let seen = null;
    let p = null;
    const b = await until(`the panel's ${label} button in one place`, async () => {
      p = await panel();
      const now = p.buttons[label];
      const still = now && seen && now.x === seen.x && now.y === seen.y ? now : null;
      seen = now;
      return still;
    }, 10000).catch(() => assert.fail(`the panel shows a ${label} button in one place: ${JSON.stringify(p?.buttons)}`));
    x(display.display, "xdotool", ["mousemove", String(b.x), String(b.y), "click", "1"]);
  };
  const api = (path, method = "GET") => `
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const res = await fetch("http://127.0.0.1:${STANDIN_PORT}${path}", { method: ${JSON.stringify(method)}, headers: { Authorization: "Bearer " + token } });
      return await res.json();`;
  const startCall = async () => {
    // From another screen, so the note-taker opens afresh.
    await desk.js(`location.hash = '#/kiv-call-notes'`);
    await desk.waitForText("Call notes");
    await sleep(300);
    await desk.js(`location.hash = '#/notetaker?clientId=${clientId}'`);
    await desk.waitForText("They know. Start notes");
    await desk.click("They know. Start notes");
    await desk.waitForText("Stop and save");
    await desk.waitFor((s) => /\bRec\b/.test(s), "Rec", 60000);
  };

  before(async () => {
    try {
      standin = await startStandin(["--port", String(STANDIN_PORT)]);
    } catch (err) {
      portBusy = `the stand-in could not listen on ${STANDIN_PORT}: ${err.message.split("\n")[0]}`;
      return;
    }
    ({ home, catalog } = testEngineHome("kiv-desk-panel-"));
    display = await startDisplay();
    // Keep-above and focus are the window manager's to honour.
    wm = spawn("openbox", [], { env: { ...process.env, DISPLAY: display.display }, stdio: "ignore" });
    await sleep(500);
    desk = await start();
  });

  after(async () => {
    await desk?.stop();
    wm?.kill("SIGTERM");
    display?.stop();
    await standin?.stop();
    if (home) await removeHome(home);
  });

  it("floats above the others during a call, follows the page, and its buttons act on the call", async (t) => {
    if (portBusy) return t.skip(portBusy);
    await desk.waitForText("Continue with email");
    await desk.js(signUpScript("Pia", "pia.panel@example.com"));
    await desk.waitForText("Signals");
    clientId = await desk.js(`
      const token = JSON.parse(localStorage.getItem("kiv.auth")).access_token;
      const res = await fetch("http://127.0.0.1:${STANDIN_PORT}/api/clients/contacts", {
        method: "POST", headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
        body: JSON.stringify({ firstName: "Maria", lastName: "Lopez", state: "TX" }) });
      return res.status === 201 ? (await res.json()).client.id : "status " + res.status;`);
    assert.match(clientId, /^[0-9a-f-]{36}$/);
    assert.equal(panelWindow(display.display)?.mapped ?? false, false, "no panel before a call");

    await startCall();
    const shown = await until("the panel showing Rec", async () => {
      const p = await panel();
      return p.shown && p.status === "Rec" ? p : null;
    });
    assert.equal(shown.client, "Maria Lopez");
    assert.equal(shown.meta, "Call on this PC");
    assert.equal(shown.active, false, "the panel does not take the focus");
    const win = panelWindow(display.display);
    assert.ok(win?.mapped, "a second top-level window is mapped");
    assert.match(win.state, /_NET_WM_STATE_ABOVE/);
    assert.ok(win.sticky, "on every workspace");

    // The coach's line reaches the panel as it reaches the live screen.
    await desk.js(`window.__KIV__.__emit("kiv-audio", { type: "line", id: 100000, side: "them", final: true, atMs: 9000,
      text: "I have a small pension from the county and a 401k from my old job." }); return true;`);
    const say = await until("a line to say on the live screen", async () => {
      const text = await desk.js(`return document.querySelector(".nt-say p")?.textContent ?? ""`);
      return text && !text.startsWith("Listen.") ? text : null;
    });
    const coached = await until("the same line in the panel", async () => {
      const p = await panel();
      return p.say === say ? p : null;
    });
    assert.equal(coached.label, "SAY NEXT");
    await deskShot(desk, "panel-live");

    // Pause and Resume from the panel act as the screen's own buttons.
    await click("Pause");
    await until("Paused on the page and in the panel", async () => {
      const p = await panel();
      const page = await desk.js("return document.body.innerText");
      return p.status === "Paused" && p.buttons.Resume && /\bResume\b/.test(page) ? p : null;
    });
    await deskShot(desk, "panel-paused");
    // And from the keyboard, once the user gives it the focus.
    x(display.display, "xdotool", ["windowfocus", "--sync", panelWindow(display.display).id]);
    x(display.display, "xdotool", ["key", "--clearmodifiers", "alt+r"]);
    await until("Rec again", async () => (await panel()).status === "Rec");

    // "panelHide" puts it away; "Small window" brings it back.
    await desk.js(`await window.__KIV__.invoke("kiv_audio", { req: { op: "panelHide" } }); return true;`);
    await until("the panel unmapped", async () => !panelWindow(display.display)?.mapped);
    await desk.click("Small window");
    await until("the panel back", async () => panelWindow(display.display)?.mapped);

    // Closing the main window during the call: the window hides, the panel stays, the call runs on.
    await click("close");
    await until("the panel closed by the user", async () => !panelWindow(display.display)?.mapped);
    await desk.control({ op: "close" });
    await until("the main window hidden", async () => !(await desk.control({ op: "window" })).visible);
    await until("the panel shown again", async () => panelWindow(display.display)?.mapped);
    const status = await desk.js(`return await window.__KIV__.invoke("kiv_audio", { req: { op: "status" } });`);
    assert.equal(status.running, true, "the call is still recording");

    // Dragged somewhere else, it is found there by the next call and the next start.
    x(display.display, "xdotool", ["windowmove", "--sync", panelWindow(display.display).id, "400", "300"]);
    await until("the panel moved", async () => panelWindow(display.display)?.at === "400,300");

    // Stop from the panel saves the call, as the screen's "Stop and save" does.
    await click("Stop");
    await desk.waitForText("Saved: the note", 60000);
    assert.equal((await desk.control({ op: "window" })).visible, true, "the main window shows the saved call");
    await until("the panel hidden after the call", async () => !panelWindow(display.display)?.mapped);
    const list = await desk.js(api("/api/kiv/notetaker/sessions?view=default"));
    assert.equal(list.items.length, 1);
    assert.equal(list.items[0].client_name, "Maria Lopez");
  });

  it("asks before quitting during a call, and Stop and save saves it before the program ends", async (t) => {
    if (portBusy) return t.skip(portBusy);
    await startCall();
    await desk.control({ op: "quit" });
    const dialog = await until("the quit question", async () => x(display.display, "xdotool", ["search", "--name", "^Quit Kiv Desk$"]).trim());
    await deskShot(desk, "quit-question");
    x(display.display, "xdotool", ["windowactivate", "--sync", dialog.split("\n")[0]]);
    x(display.display, "xdotool", ["key", "--clearmodifiers", "alt+s"]);
    const code = await Promise.race([new Promise((r) => desk.proc.once("exit", (c) => r(c ?? "signal"))), sleep(40000).then(() => "running")]);
    assert.equal(code, 0, "the program ended by itself after saving");
    desk = await start();
    await desk.waitForText("Signals");
    const list = await desk.js(api("/api/kiv/notetaker/sessions?view=default"));
    assert.equal(list.items.length, 2, "both calls are saved");
    const journal = join(home, "audio/Notetaker");
    assert.deepEqual(existsSync(journal) ? readdirSync(journal) : [], [], "nothing is left to recover");
  });

  it("shows a call cut off by a crash as the panel's card, and Add the rest files it", async (t) => {
    if (portBusy) return t.skip(portBusy);
    await startCall();
    await desk.js(`window.__KIV__.__emit("kiv-audio", { type: "line", id: 100001, side: "them", final: true, atMs: 4000,
      text: "We have about two hundred thousand in an IRA." }); return true;`);
    // The running call keeps its draft in the journal, which is what a crash leaves behind.
    await until("the call's draft in the journal", async () => {
      const j = await desk.js(`return await window.__KIV__.invoke("kiv_audio", { req: { op: "journals" } });`);
      return j.journals.some((e) => e.live && e.draft) ? j : null;
    }, 30000);
    desk.proc.kill("SIGKILL");
    await new Promise((r) => (desk.proc.exitCode !== null || desk.proc.signalCode ? r() : desk.proc.once("exit", r)));
    desk = await start();
    await desk.waitForText("Your last call was cut off", 60000);
    const card = await until("the cut-off card in the panel", async () => {
      const p = await panel();
      return p.shown && p.view === "cutoff" ? p : null;
    });
    assert.equal(card.client, "Maria Lopez");
    assert.equal(card.tag, "Cut off, saved automatically");
    assert.match(card.resume, /^You can resume it for (\d+ more hours?|less than an hour)\.$/);
    assert.ok(panelWindow(display.display)?.mapped);
    assert.equal(panelWindow(display.display).at, "400,300", "where the user left it before the restart");
    const page = await desk.js("return document.body.innerText");
    assert.ok(!page.includes("Cut off, saved automatically"), "the page draws no card of its own");
    await deskShot(desk, "panel-cut-off");

    await click("Add the rest");
    await until("the card gone", async () => !panelWindow(display.display)?.mapped);
    const filed = await until("the cut-off call filed", async () => {
      const list = await desk.js(api("/api/kiv/notetaker/sessions?view=default"));
      return list.items.length === 3 ? list.items : null;
    });
    assert.ok(filed.some((i) => /cut off/.test(`${i.summary} ${i.notes ?? ""}`) || /IRA/.test(i.summary)), JSON.stringify(filed));
  });
});
