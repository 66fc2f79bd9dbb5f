// A call on the sample book in a real browser against the stand-in: the note-taker runs on this PC
// with the sample lines, and the page sends the server nothing that writes at any step.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startBrowser, startStandin } from "./harness.mjs";
import { fakeEngine } from "./fake-engine.mjs";

const SAMPLE_OFF = "Calls and emails are off in the sample.";
const WRITES = new Set(["POST", "PUT", "PATCH", "DELETE"]);

async function signUp(page, url) {
  await page.goto(`${url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByRole("button", { name: "Create account", pressed: false }).click();
  await page.getByLabel("First name").fill("Sam");
  await page.getByLabel("Last name").fill("Ple");
  await page.getByLabel("Email").fill("sam@example.com");
  await page.getByLabel("Password").fill("correct horse battery");
  await page.locator('button[type="submit"]').click();
  await page.getByRole("heading", { name: "Signals" }).waitFor();
}

/** From the notice to the saved screen: start, hear the sample lines, stop. */
async function takeCall(page, name) {
  await page.getByTestId("sample-call").waitFor();
  if (name) await page.getByRole("heading", { name }).first().waitFor();
  await page.getByRole("button", { name: /Start notes$/ }).click();
  await page.getByRole("button", { name: "Stop and save" }).waitFor();
  // The sample transcriber's lines arrive on this PC, as in a real call.
  await page.getByText("I have about two hundred thousand in my 401k and a small pension.").waitFor({ timeout: 20000 });
  await page.getByRole("button", { name: "Stop and save" }).click();
  const outcome = page.getByRole("button", { name: "Save without an outcome" });
  const saved = page.getByTestId("save-message");
  await outcome.or(saved).first().waitFor();
  if (await outcome.isVisible()) await outcome.click();
  await page.getByRole("heading", { name: "Not saved: this is the sample" }).waitFor();
  assert.equal((await saved.textContent()).trim(), SAMPLE_OFF);
}

describe("a call on the sample book", { timeout: 240000 }, () => {
  let standin;
  let browser;
  let page;
  let origin;
  const writes = [];

  before(async () => {
    standin = await startStandin();
    origin = new URL(standin.url).origin;
    browser = await startBrowser();
    // The page believes it is in the shell, so a real call would reach the server here.
    await browser.context.addInitScript(fakeEngine);
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await signUp(page, standin.url);
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("group", { name: "Sample book" }).getByRole("button", { name: "Sample book" }).click();
    page.on("request", (req) => {
      const u = new URL(req.url());
      // Token refreshes belong to sign-in, not to the call.
      if (u.origin === origin && WRITES.has(req.method()) && !u.pathname.startsWith("/auth/")) writes.push(`${req.method()} ${u.pathname}`);
    });
  });

  beforeEach(async () => {
    // Each case starts with no call left in the page.
    await page.goto(`${standin.url}/#/kiv-settings`);
    await page.reload();
    await page.getByRole("link", { name: "Settings" }).waitFor();
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("calls a sample signal's client on this PC and sends nothing", async () => {
    await page.goto(`${standin.url}/#/home`);
    await page.getByText("This is the sample book.").waitFor();
    const card = page.getByTestId("signal-card").first();
    const name = (await card.locator(".crm-title").textContent()).trim();
    await card.click();
    await page.getByRole("button", { name: /^Call / }).click();
    await page.waitForURL(/#\/notetaker/);
    await takeCall(page, name);
    // The note names the sample client, as a real one would.
    await page.getByText(`Talked with ${name}`).waitFor();
    if (process.env.KIV_SHOTS) await page.screenshot({ path: `${process.env.KIV_SHOTS}/sample-call-saved.png` });
    assert.deepEqual(writes, []);
  });

  it("calls a sample client picked in the note-taker and sends nothing", async () => {
    await page.goto(`${standin.url}/#/notetaker?ask=1`);
    await page.getByRole("heading", { name: "Who is this call with?" }).waitFor();
    await page.getByRole("searchbox", { name: "Search your clients" }).fill("sarasota");
    await page.getByRole("button", { name: "Pick Linda Alvarez" }).click();
    await takeCall(page, "Linda Alvarez");
    // No note waits on this device to be sent later.
    const pending = await page.evaluate(() => Object.keys(localStorage).filter((k) => /pending/i.test(k)).map((k) => localStorage.getItem(k)));
    assert.ok(pending.every((v) => !v || !v.includes("sample-")), JSON.stringify(pending));
    assert.deepEqual(writes, []);
  });
});
