// The agent's working day in a real browser against the stand-in: a seeded book, booking a time and
// finding it on the advisor's calendar, two bookings of one time, workspaces kept apart, and the
// sample book that never writes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { signUp } from "./crm-steps.mjs";
import { startBrowser, startStandin } from "./harness.mjs";

const BOOK_AT = /^Book [A-Z][a-z]{2}, /;
const TAKEN = "That time was just taken. Pick another time.";

/** Opens the signal at `index` of the home screen's lists and its booking panel; gives the client's name. */
async function openBooking(page, url, index) {
  await page.goto(`${url}/#/home`);
  const card = page.getByTestId("signal-card").nth(index);
  await card.waitFor();
  const name = (await card.locator(".crm-title").textContent()).trim();
  await card.click();
  await page.getByRole("button", { name: "Book a time" }).click();
  await page.getByRole("group", { name: "Open times" }).waitFor();
  return name;
}

describe("the working day on a seeded book", { timeout: 240000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin(["--seed", "demo", "--set", "auth.new_role=admin"]);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await signUp(page, standin.url, { first: "Dana", last: "Reyes", email: "dana@example.com" });
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("a new member of a seeded stand-in sees the demo book's signals at once", async () => {
    await page.getByRole("region", { name: "Act now" }).getByTestId("signal-card").first().waitFor();
    assert.equal(await page.getByTestId("signal-card").count(), 9);
    await page.getByText("48", { exact: true }).waitFor();
    await page.getByRole("heading", { name: "Coming up next" }).waitFor();
  });

  it("books a time on a signal and finds it on the advisor's calendar", async () => {
    const name = await openBooking(page, standin.url, 0);
    await page.getByRole("group", { name: "Open times" }).locator("button").first().click();
    await page.getByRole("button", { name: BOOK_AT }).click();
    await page.getByText(/^Booked with .+ for /).waitFor();
    await page.getByRole("button", { name: "Advisor view" }).click();
    await page.getByRole("link", { name: "Calendar" }).click();
    await page.getByTestId("meeting").filter({ hasText: name }).waitFor();
    await page.getByRole("button", { name: "Setter view" }).click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
  });

  it("the same time booked twice at once gives one booking and one clear refusal", async () => {
    const other = await browser.context.newPage();
    try {
      const a = await openBooking(page, standin.url, 0);
      const b = await openBooking(other, standin.url, 1);
      assert.notEqual(a, b);
      // Both pick the first open time of the same expert.
      const slotA = page.getByRole("group", { name: "Open times" }).locator("button").first();
      const slotB = other.getByRole("group", { name: "Open times" }).locator("button").first();
      const time = async (slot) => /^\d+:\d+ [AP]M/.exec(await slot.textContent())[0];
      const taken = await time(slotA);
      assert.equal(taken, await time(slotB));
      await slotA.click();
      await slotB.click();
      await Promise.all([
        page.getByRole("button", { name: BOOK_AT }).click(),
        other.getByRole("button", { name: BOOK_AT }).click(),
      ]);
      const outcome = async (p) => {
        const ok = p.getByText(/^Booked with /);
        const refused = p.getByText(TAKEN);
        await Promise.race([ok.waitFor(), refused.waitFor()]);
        return (await ok.count()) > 0 ? "booked" : "refused";
      };
      const mine = await outcome(page);
      const theirs = await outcome(other);
      assert.deepEqual([mine, theirs].sort(), ["booked", "refused"]);
      // The refused one no longer holds the taken time, and the reloaded times leave it out.
      const refused = mine === "refused" ? page : other;
      await refused.getByRole("button", { name: "Pick a time" }).waitFor();
      const times = refused.getByRole("group", { name: "Open times" }).locator("button");
      assert.equal(await times.and(refused.locator('[aria-pressed="true"]')).count(), 0);
      await refused.waitForFunction(
        (t) => !document.querySelector('[aria-label="Open times"] button')?.textContent?.startsWith(t),
        taken,
        { timeout: 10000 },
      );
    } finally {
      await other.close();
    }
  });
});

describe("workspaces are kept apart", { timeout: 240000 }, () => {
  let standin;
  let first;
  let second;

  before(async () => {
    standin = await startStandin(["--set", "auth.new_role=admin"]);
    first = await startBrowser();
    second = await startBrowser();
  });

  after(async () => {
    await first?.stop();
    await second?.stop();
    await standin?.stop();
  });

  it("a member of another workspace sees none of the first one's contacts, clients or meetings", async () => {
    const a = await first.context.newPage();
    await signUp(a, standin.url, { first: "Ann", last: "Owner", email: "ann@example.com" });
    await a.goto(`${standin.url}/#/contact-new`);
    await a.getByLabel("First name").fill("Zora");
    await a.getByLabel("Last name").fill("Quillfeather");
    await a.getByLabel("Phone").fill("555 010 2030");
    await a.getByRole("button", { name: "Save" }).click();
    await a.getByRole("heading", { name: "Zora Quillfeather" }).waitFor();
    const clientUrl = a.url();
    assert.match(clientUrl, /#\/client\/[0-9a-f-]{36}$/);

    const b = await second.context.newPage();
    await signUp(b, standin.url, { first: "Ben", last: "Other", email: "ben@example.com" });
    await b.goto(`${standin.url}/#/contacts`);
    await b.getByText("Your book is empty. Add a contact or import a file to start.").waitFor();
    await b.goto(clientUrl.replace(/^.*#/, `${standin.url}/#`));
    await b.getByText("This client is not in your workspace.").waitFor();
    await b.goto(`${standin.url}/#/home`);
    await b.getByRole("button", { name: "Advisor view" }).click();
    await b.goto(`${standin.url}/#/calendar`);
    await b.getByText("Nothing is booked for the next two weeks.").waitFor();
    assert.equal(await b.getByText("Quillfeather").count(), 0);
  });
});

describe("the sample book", { timeout: 240000 }, () => {
  let standin;
  let browser;
  let page;
  const writes = [];

  before(async () => {
    standin = await startStandin();
    browser = await startBrowser();
    page = await browser.context.newPage();
    await signUp(page, standin.url, { first: "Sam", last: "Ple", email: "sam@example.com" });
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("group", { name: "Sample book" }).getByRole("button", { name: "Sample book" }).click();
    page.on("request", (req) => {
      const path = new URL(req.url()).pathname;
      // Token refreshes belong to sign-in, not to the book.
      if (req.method() !== "GET" && req.method() !== "OPTIONS" && !path.startsWith("/auth/")) writes.push(`${req.method()} ${path}`);
    });
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("shows 17 clients, 7 open signals and 4 deals in progress", async () => {
    await page.goto(`${standin.url}/#/home`);
    await page.getByText("This is the sample book.").waitFor();
    assert.equal(await page.getByTestId("signal-card").count(), 7);
    await page.goto(`${standin.url}/#/contacts`);
    await page.getByText("17 people").waitFor();
    await page.goto(`${standin.url}/#/deals`);
    await page.getByText("4 in progress").waitFor();
  });

  it("refuses every write with a sentence naming what did not happen, and sends none", async () => {
    await openBooking(page, standin.url, 0);
    await page.getByRole("group", { name: "Open times" }).locator("button").first().click();
    await page.getByRole("button", { name: BOOK_AT }).click();
    await page.getByRole("alert").filter({ hasText: "Bookings are off in the sample. Nothing was booked." }).waitFor();

    await page.getByRole("button", { name: "They said no" }).click();
    await page.getByRole("button", { name: "Not interested" }).click();
    await page.getByRole("alert").filter({ hasText: "Changes are not saved in the sample." }).waitFor();

    await page.goto(`${standin.url}/#/contact-new`);
    await page.getByLabel("First name").fill("Nope");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("alert").filter({ hasText: "Contacts are not saved in the sample." }).waitFor();

    await page.goto(`${standin.url}/#/deals`);
    await page.getByRole("button", { name: "Rebook" }).first().click();
    await page.getByRole("dialog").getByRole("group", { name: "Open times" }).locator("button").first().click();
    await page.getByRole("dialog").getByRole("button", { name: BOOK_AT }).click();
    await page.getByRole("dialog").getByText("Bookings are off in the sample. Nothing was booked.").waitFor();

    assert.deepEqual(writes, []);
  });
});

describe("scheduling a new client", { timeout: 240000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin(["--seed", "demo"]);
    browser = await startBrowser();
    page = await browser.context.newPage();
    await signUp(page, standin.url, { first: "Wiz", last: "Ard", email: "wiz@example.com" });
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("asks one question at a time, checks the answers, and books the client into Deals", async () => {
    await page.goto(`${standin.url}/#/new`);
    const next = () => page.getByRole("button", { name: /^(Next|Skip|Review)$/ }).click();
    await page.getByRole("button", { name: "Marcus Hale" }).click();
    await next();
    await page.getByLabel("First name").fill("Hal");
    await next();
    await page.getByLabel("Last name").fill("Brook");
    await next();
    await page.getByLabel("Phone").fill("555");
    await next();
    await page.getByText("Enter a phone number with 10 digits.").waitFor();
    await page.getByLabel("Phone").fill("(214) 555-0188");
    await next();
    await page.getByLabel("State").selectOption("TX");
    await next();
    await next();
    await page.getByText("This one is needed.").waitFor(); // where the money is
    await page.getByRole("button", { name: "IRA", exact: true }).click();
    await next();
    await page.getByLabel("Email").fill("none@none.com");
    await next();
    await page.getByLabel("Age").fill("17");
    await next();
    await page.getByText("Enter an age from 18 to 100.").waitFor();
    await page.getByLabel("Age").fill("67");
    await next();
    for (let i = 0; i < 3; i++) await next(); // income, retired, married
    await page.getByLabel("How much did you uncover?").fill("250000");
    await next();
    await next(); // Social Security; "why" is not asked once an amount is known
    for (let i = 0; i < 4; i++) await next();
    await page.getByText("Pick a time", { exact: true }).first().waitFor();
    await page.getByRole("group", { name: "Open times" }).locator("button").nth(2).click();
    await next();
    await page.getByText("Check and book").waitFor();
    await page.getByText("$250,000").waitFor();
    await page.getByText("Don't know").waitFor(); // the placeholder email
    await page.getByRole("button", { name: "Book the call" }).click();
    await page.getByText(/^Booked Hal Brook with Marcus Hale for /).waitFor();
    await page.getByRole("link", { name: "Open Deals" }).click();
    await page.getByRole("region", { name: "Appointment set" }).getByText("Hal Brook").waitFor();
  });
});
