// A call-back is reminded like a booked call, in a real browser against the stand-in's demo book
// with a clock the test controls: "Call later" tomorrow morning raises one reminder 10 minutes
// before and one at the time, and a click on it opens the client's page with the call ready.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { signUp } from "./crm-steps.mjs";
import { startBrowser, startStandin } from "./harness.mjs";
import { clickNotification, recordNotifications, shownNotifications } from "./notifications.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;
const MIN = 60_000;

describe("reminders of a call-back", { timeout: 180000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin(["--seed", "demo"]);
    browser = await startBrowser();
    await browser.context.grantPermissions(["notifications"], { origin: new URL(standin.url).origin });
    await browser.context.addInitScript(recordNotifications);
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.clock.install({ time: Date.now() });
    await signUp(page, standin.url, { first: "Cal", last: "Back", email: "cal@example.com" });
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("tomorrow's call-back raises its reminders when due, and a click opens the client to call", async () => {
    const card = page.getByTestId("signal-card").first();
    await card.waitFor();
    const name = (await card.locator(".crm-title").textContent()).trim();
    await card.click();
    await page.getByRole("button", { name: "They said no" }).click();
    await page.getByRole("button", { name: "Bad time, call later" }).click();
    await page.getByRole("button", { name: /^Tomorrow, 9:00 AM$/ }).click();
    await page.getByTestId("call-later-set").waitFor();
    assert.deepEqual(await shownNotifications(page), []);

    // The next morning, 11 minutes before the call-back, the program is opened again.
    const nineTomorrow = await page.evaluate(() => {
      const d = new Date();
      d.setDate(d.getDate() + 1);
      d.setHours(9, 0, 0, 0);
      return d.getTime();
    });
    await page.clock.setSystemTime(nineTomorrow - 11 * MIN);
    await page.goto(`${standin.url}/#/home`);
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    await page.waitForTimeout(500);
    assert.deepEqual(await shownNotifications(page), [], "nothing before its time");

    await page.clock.runFor(2 * MIN);
    await page.waitForFunction(() => JSON.parse(sessionStorage.getItem("kiv-test-shown") || "[]").length > 0, null, { timeout: 10000 });
    let list = await shownNotifications(page);
    assert.equal(list.length, 1, JSON.stringify(list));
    assert.equal(list[0].title, `Call with ${name} at 9:00 AM`);

    await page.clock.runFor(10 * MIN);
    await page.waitForFunction(() => JSON.parse(sessionStorage.getItem("kiv-test-shown") || "[]").length > 1, null, { timeout: 10000 });
    list = await shownNotifications(page);
    assert.deepEqual(list.map((n) => n.title), [`Call with ${name} at 9:00 AM`, `Call with ${name} at 9:00 AM`]);

    // The client's page, with the call one click away, whether or not the signal is open again yet.
    await clickNotification(page, 1);
    await page.waitForURL(/#\/client\//);
    await page.getByRole("heading", { name }).waitFor();
    await page.getByRole("button", { name: `Call ${name.split(" ")[0]}` }).waitFor();
    await page.getByTestId("client-callback").getByText(/^Call back .+, 9:00 AM$/).waitFor();
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, "callback-reminder-opened.png") });
    }
  });
});
