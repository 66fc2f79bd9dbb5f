// "Bad time, call later" keeps the opportunity, in a real browser against the stand-in's demo
// book: the agent picks tomorrow, the signal leaves the list for the call-backs, and the undo
// brings it back.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startBrowser, startStandin } from "./harness.mjs";
import { signUp } from "./crm-steps.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;

describe("call later", { timeout: 180000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin(["--seed", "demo"]);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await page.setViewportSize({ width: 1280, height: 900 });
    await signUp(page, standin.url, { first: "Lee", last: "Tern", email: "lee@example.com" });
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("tomorrow sets a call-back the signals show, and undo brings the signal back", async () => {
    const cards = page.getByTestId("signal-card");
    await cards.first().waitFor();
    const before = await cards.count();
    const name = (await cards.first().locator(".crm-title").textContent()).trim();
    await cards.first().click();
    await page.getByRole("button", { name: "They said no" }).click();
    await page.getByRole("button", { name: "Bad time, call later" }).click();
    await page.getByRole("button", { name: /^Tomorrow, 9:00 AM$/ }).click();
    await page.getByTestId("call-later-set").getByText(/^Call-back set for .+, 9:00 AM\./).waitFor();
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, "call-later-set.png") });
    }

    // Another tab: the signal waits among the call-backs, out of the lists.
    const other = await browser.context.newPage();
    try {
      await other.goto(`${standin.url}/#/home`);
      await other.getByTestId("callback").filter({ hasText: name }).filter({ hasText: /Call back .+, 9:00 AM/ }).waitFor();
      assert.equal(await other.getByTestId("signal-card").count(), before - 1);
      if (SHOTS) await other.screenshot({ path: join(SHOTS, "call-backs.png"), fullPage: true });
    } finally {
      await other.close();
    }

    await page.getByRole("button", { name: "Undo" }).click();
    await page.getByText("The signal is open again.").waitFor();
    await page.goto(`${standin.url}/#/home`);
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="signal-card"]').length === n, before, { timeout: 10000 });
    assert.equal(await page.getByTestId("callback").count(), 0);
    await cards.filter({ hasText: name }).first().waitFor();
  });
});
