// Reminders of a booked call in a real browser with a clock the test controls: one reminder 10
// minutes before, none again after a restart, and none once the member signs out. The calendar's
// rows are the test's own, so the call falls exactly where the clock needs it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBrowser, startStandin } from "./harness.mjs";
import { signUp } from "./crm-steps.mjs";
import { recordNotifications, shownNotifications } from "./notifications.mjs";

const MIN = 60_000;

describe("reminders of a booked call", { timeout: 180000 }, () => {
  let standin;
  let browser;
  let page;
  const start = Date.now();
  const callAt = new Date(start + 11 * MIN - (start % MIN)).toISOString();
  const shown = () => shownNotifications(page);

  before(async () => {
    standin = await startStandin(["--set", "auth.new_role=admin"]);
    browser = await startBrowser();
    await browser.context.grantPermissions(["notifications"], { origin: new URL(standin.url).origin });
    await browser.context.addInitScript(recordNotifications);
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await page.clock.install({ time: start });
    await page.route(/\/rest\/v1\/prospect_meetings/, (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/json",
        headers: { "Access-Control-Allow-Origin": "*" },
        body: JSON.stringify([
          {
            id: "5a3e0000-0000-4000-8000-00000000aaaa", prospect_id: "5a3e0000-0000-4000-8000-00000000bbbb", title: "Call with Ada Lane",
            meeting_at: callAt, duration_minutes: 45, meeting_type: "phone", status: "scheduled", booked_by_ai: false, notes: null,
            prospects: { first_name: "Ada", last_name: "Lane" },
          },
        ]),
      }),
    );
    await signUp(page, standin.url, { first: "Rae", last: "Mind", email: "rae@example.com" });
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("raises one reminder 10 minutes before the call", async () => {
    assert.deepEqual(await shown(), []);
    await page.clock.runFor(2 * MIN);
    await page.waitForFunction(() => JSON.parse(sessionStorage.getItem("kiv-test-shown") || "[]").length > 0, null, { timeout: 10000 });
    const list = await shown();
    assert.equal(list.length, 1);
    assert.match(list[0].title, /^Call with Ada Lane at \d{1,2}:\d{2} [AP]M$/);
  });

  it("does not raise it again after a restart", async () => {
    await page.reload();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    await page.clock.runFor(2 * MIN);
    await page.waitForTimeout(500);
    assert.equal((await shown()).length, 1);
  });

  it("raises nothing more once the member signs out", async () => {
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with email" }).waitFor();
    await page.clock.runFor(12 * MIN); // past the call's own time
    await page.waitForTimeout(500);
    assert.equal((await shown()).length, 1);
  });
});
