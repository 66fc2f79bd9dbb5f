// One booked call read by the same advisor in two time zones, in real browsers against the
// stand-in: in each zone Today, the calendar and the assistant put the call on the same day at the
// same time, that zone's own. The call is booked at 10 am in New York, which is midnight in Tokyo
// (1 am in summer): there it falls on the next day.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bookThroughTheWizard, signIn, signUp } from "./crm-steps.mjs";
import { startBrowser, startStandin } from "./harness.mjs";

const EMAIL = "zoe@example.com";
const SHOTS = process.env.KIV_SCREENSHOTS;

/** What one zone's screens say about Ada Lane's call. */
async function readScreens(page, url, zone) {
  await page.goto(`${url}/#/calendar`);
  const meeting = page.getByTestId("meeting").filter({ hasText: "Ada Lane" });
  await meeting.waitFor();
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `calendar-${zone.replace("/", "-")}.png`) });
  }
  const calendarDay = (await meeting.locator("xpath=ancestor::section[1]/h3").textContent()).trim();
  const calendarTime = (await meeting.locator(".crm-side").textContent()).trim();

  await page.goto(`${url}/#/today`);
  const todaySub = (await page.locator(".crm-sub").first().textContent()).trim();
  await page.getByRole("heading", { name: "Booked calls" }).waitFor();
  const onToday = (await page.getByRole("link", { name: "Ada Lane" }).count()) > 0;

  await page.goto(`${url}/#/ask-vela`);
  await page.getByLabel("Your question").fill("What's on my calendar this week?");
  await page.getByRole("button", { name: "Ask" }).click();
  // Answers, not the "Thinking…" bubble that stands in while one is on its way.
  const answers = page.locator(".crm-bubble.them:not(.crm-muted)");
  await answers.first().waitFor();
  const week = (await answers.first().textContent()).trim();
  await page.getByLabel("Your question").fill("Anything today?");
  await page.getByRole("button", { name: "Ask" }).click();
  await answers.nth(1).waitFor();
  const today = (await answers.nth(1).textContent()).trim();
  return { calendarDay, calendarTime, todaySub, onToday, week, today };
}

describe("one call, two time zones", { timeout: 240000 }, () => {
  let standin;
  const browsers = [];

  before(async () => {
    standin = await startStandin(["--set", "auth.new_role=admin"]);
  });

  after(async () => {
    for (const b of browsers) await b.stop();
    await standin?.stop();
  });

  it("Today, the calendar and the assistant agree in New York and in Tokyo", async () => {
    const seen = {};
    for (const zone of ["America/New_York", "Asia/Tokyo"]) {
      const browser = await startBrowser({ timezoneId: zone });
      browsers.push(browser);
      const page = await browser.context.newPage();
      if (zone === "America/New_York") {
        await signUp(page, standin.url, { first: "Zoe", last: "Ames", email: EMAIL });
        await bookThroughTheWizard(page, standin.url, { time: "10:00 AM" });
      } else {
        await signIn(page, standin.url, EMAIL);
      }
      await page.getByRole("button", { name: "Advisor view" }).click();
      await page.getByRole("heading", { name: "Today" }).waitFor();
      const s = await readScreens(page, standin.url, zone);
      seen[zone] = s;
      // The assistant names the call at the calendar's time ("1:00 AM" reads "1 am"), with no ET.
      const spoken = s.calendarTime.replace(":00", "").toLowerCase();
      assert.ok(s.week.includes(`${spoken}: Ada Lane`), `${zone}: ${JSON.stringify(s)}`);
      assert.ok(!/ ET\b/.test(s.week), s.week);
      assert.ok(s.week.includes(s.calendarDay.split(",")[0]), `${zone}: the assistant's day is the calendar's`);
      // Today holds the call exactly when the calendar puts it on today, and the assistant agrees.
      assert.equal(s.onToday, s.calendarDay === s.todaySub, `${zone}: ${JSON.stringify(s)}`);
      assert.equal(s.today.includes("Ada Lane"), s.onToday, `${zone}: ${JSON.stringify(s)}`);
    }
    // Fourteen hours apart (thirteen in summer): the same instant, each zone's own clock and day.
    const ny = seen["America/New_York"], tokyo = seen["Asia/Tokyo"];
    assert.equal(ny.calendarTime, "10:00 AM");
    assert.match(tokyo.calendarTime, /^(12|1):00 AM$/);
    assert.notEqual(tokyo.calendarDay, ny.calendarDay, JSON.stringify(seen));
  });
});
