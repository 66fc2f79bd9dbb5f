// Reminders of a booked call in a real browser against the stand-in, on a page clock the test
// moves: one reminder ten minutes before, none again after a reload, none after sign-out.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBrowser, startStandin } from "./harness.mjs";

const PASSWORD = "correct horse battery";
const MIN = 60_000;

// Records every notification the page makes (the browser's own, wrapped), across reloads.
const RECORD_NOTIFICATIONS = `(() => {
  const Real = window.Notification;
  if (!Real) return;
  class Recorded extends Real {
    constructor(title, options) {
      super(title, options);
      window.__kivNotice({ event: "show", title, tag: options?.tag ?? "" });
      this.addEventListener("close", () => {});
      const close = this.close.bind(this);
      this.close = () => {
        window.__kivNotice({ event: "close", title, tag: options?.tag ?? "" });
        close();
      };
    }
  }
  window.Notification = Recorded;
})();`;

async function signUp(page, url) {
  await page.goto(`${url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByRole("button", { name: "Create account", pressed: false }).click();
  await page.getByLabel("First name").fill("Rae");
  await page.getByLabel("Last name").fill("Moss");
  await page.getByLabel("Email").fill("rae@example.com");
  await page.getByLabel("Password").fill(PASSWORD);
  await page.locator('button[type="submit"]').click();
  await page.getByRole("heading", { name: "Signals" }).waitFor();
}

/** Books the first open time of the first signal; gives the client's name and the call's time. */
async function bookFirstTime(page, url) {
  await page.goto(`${url}/#/home`);
  const card = page.getByTestId("signal-card").first();
  await card.waitFor();
  const name = (await card.locator(".crm-title").textContent()).trim();
  await card.click();
  await page.getByRole("button", { name: "Book a time" }).click();
  await page.getByRole("group", { name: "Open times" }).locator("button").first().click();
  await page.getByRole("button", { name: /^Book [A-Z][a-z]{2}, / }).click();
  await page.getByText(/^Booked with .+ for /).waitFor();
  // The advisor's calendar reads the booked calls: take the time from its answer.
  const answer = page.waitForResponse((r) => r.url().includes("/rest/v1/prospect_meetings") && r.ok());
  await page.getByRole("button", { name: "Advisor view" }).click();
  await page.getByRole("link", { name: "Calendar" }).click();
  const meetings = await (await answer).json();
  const meeting = meetings.find((m) => `${m.prospects?.first_name} ${m.prospects?.last_name}` === name);
  assert.ok(meeting, `the calendar lists the call with ${name}`);
  return { name, at: Date.parse(meeting.meeting_at) };
}

describe("meeting reminders", { timeout: 240000 }, () => {
  let standin;
  let browser;
  let page;
  const notices = [];

  before(async () => {
    // Tokens outlast the page clock moved ahead to the booked call.
    standin = await startStandin(["--seed", "demo", "--set", "auth.new_role=admin", "--set", "auth.access_ttl=604800"]);
    browser = await startBrowser();
    await browser.context.grantPermissions(["notifications"], { origin: standin.url });
    await browser.context.exposeFunction("__kivNotice", (n) => void notices.push(n));
    await browser.context.addInitScript(RECORD_NOTIFICATIONS);
    const first = await browser.context.newPage();
    await signUp(first, standin.url);
    booked = await bookFirstTime(first, standin.url);
    await first.close();
  });
  let booked;

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  const mine = (event) => notices.filter((n) => n.event === event && n.title.includes(booked.name));
  /** Waits for the listener to read the booked calls again (and plan on them). */
  const nextRead = (p) => p.waitForResponse((r) => r.url().includes("/rest/v1/prospect_meetings") && r.ok(), { timeout: 20000 });

  it("raises one reminder ten minutes before the call, worded with the name and the agent's time", async () => {
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await page.clock.install({ time: booked.at - 11 * MIN });
    const read = nextRead(page);
    await page.goto(`${standin.url}/#/today`);
    await read;
    assert.deepEqual(mine("show"), []);
    const again = nextRead(page);
    await page.clock.fastForward(61_000);
    await again;
    const deadline = Date.now() + 10000;
    while (mine("show").length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const time = await page.evaluate(
      (at) => new Date(at).toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" }),
      booked.at,
    );
    assert.deepEqual(mine("show").map((n) => n.title), [`Call with ${booked.name} at ${time}`]);
  });

  it("does not raise it again after a reload", async () => {
    const read = nextRead(page);
    await page.reload();
    await read;
    const again = nextRead(page);
    await page.clock.fastForward(61_000);
    await again;
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(mine("show").length, 1);
  });

  it("cancels it at sign-out: the call's time brings nothing", async () => {
    await page.goto(`${standin.url}/#/kiv-settings`);
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with email" }).waitFor();
    await page.clock.fastForward(12 * MIN);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(mine("show").length, 1, "no reminder after sign-out");
  });
});
