// From setter to advisor in a real browser against the stand-in: the wizard's answers reach the
// lead's page, the advisor texts the client from there (sending, sent, a failed send retried), the
// conversation leads the list, and the sample book sends no text.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bookThroughTheWizard, signUp } from "./crm-steps.mjs";
import { startBrowser, startStandin } from "./harness.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS; // a folder, to look at the screens after a run

async function shot(page, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

describe("the hand-over from setter to advisor", { timeout: 240000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin(["--set", "auth.new_role=admin"]);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await page.setViewportSize({ width: 1280, height: 860 });
    await signUp(page, standin.url, { first: "Dana", last: "Reyes", email: "dana@example.com" });
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("shows every answer the setter gave on the booked lead's page", async () => {
    await bookThroughTheWizard(page, standin.url);
    await page.getByRole("button", { name: "Advisor view" }).click();
    await page.getByRole("link", { name: "Leads" }).click();
    await page.getByRole("link", { name: /Ada Lane/ }).click();
    const answers = page.getByTestId("handover-answers");
    await answers.waitFor();
    const rows = await answers.locator("dt").allTextContents();
    const values = await answers.locator("dd").allTextContents();
    assert.deepEqual(Object.fromEntries(rows.map((r, i) => [r, values[i]])), {
      "Where is the money?": "401(k)",
      Age: "64",
      "Annual income": "$50k - $75k",
      "Retired?": "No",
      "Married?": "Yes",
      "How much did you uncover?": "$250,000",
      "Their Social Security (monthly)?": "$1,800",
      "Did you build pain & value or just a basic set?": "Built pain & value",
      "Personality type": "Skeptical",
      "Did you tell them they're meeting with a retirement income planner?": "Yes",
    });
    await page.getByText("Wife handles the money. Call after 3 pm.").waitFor();
    await page.getByRole("list", { name: "Booked times" }).getByText("Booked", { exact: true }).waitFor();
    for (const action of ["Text", "Client profile"]) await page.getByRole("link", { name: action, exact: true }).waitFor();
    for (const action of ["Book", "Call Ada"]) await page.getByRole("button", { name: action, exact: true }).waitFor();
    await shot(page, "lead-handover");
    // The advisor's client profile carries the same hand-over.
    await page.getByRole("link", { name: "Client profile", exact: true }).click();
    await page.getByTestId("handover-answers").getByText("Skeptical").waitFor();
    await shot(page, "advisor-client");
  });

  it("texts the client from the lead: sending, sent, and a failed send retried", async () => {
    await page.goBack();
    await page.getByRole("link", { name: "Text", exact: true }).click();
    const box = page.getByLabel("Text to Ada Lane");
    await box.fill("Hi Ada, this is Dana. Looking forward to our call.");
    await page.getByRole("button", { name: "Send" }).click();
    await page.getByTestId("text").filter({ hasText: "Looking forward to our call." }).filter({ hasText: "Sent ·" }).waitFor();

    // No connection for one send: it stays on screen as not sent, and Retry sends it.
    await page.route("**/api/contacts/send-sms", (route) => route.abort());
    await box.fill("Does 3 pm still work?");
    await page.getByRole("button", { name: "Send" }).click();
    const failed = page.getByTestId("text").filter({ hasText: "Does 3 pm still work?" });
    await failed.filter({ hasText: "Not sent ·" }).waitFor();
    await failed.getByText("No connection. Check your signal and try again.").waitFor();
    await shot(page, "text-failed");
    await page.unroute("**/api/contacts/send-sms");
    await failed.getByRole("button", { name: "Retry" }).click();
    await failed.filter({ hasText: "Sent ·" }).waitFor();
    assert.equal(await page.getByTestId("text").count(), 2);
    await shot(page, "text-thread");

    // After a reload the server's thread holds both, in order.
    await page.reload();
    await page.getByTestId("text").nth(1).filter({ hasText: "Does 3 pm still work?" }).waitFor();
    assert.equal(await page.getByTestId("text").count(), 2);

    await page.getByRole("link", { name: "All messages" }).click();
    const first = page.getByTestId("conversation").first();
    await first.filter({ hasText: "Ada Lane" }).filter({ hasText: "Does 3 pm still work?" }).waitFor();
    await shot(page, "conversations");
  });

  it("clears a conversation's unread mark when it is opened", async () => {
    const seeded = await startStandin(["--seed", "demo", "--set", "auth.new_role=admin"]);
    // Another port is another origin: this page has a session of its own.
    const p = await browser.context.newPage();
    try {
      await signUp(p, seeded.url, { first: "Una", last: "Read", email: "una@example.com" });
      await p.getByRole("button", { name: "Advisor view" }).click();
      await p.goto(`${seeded.url}/#/notifications`);
      const unread = p.getByTestId("conversation").filter({ hasText: "New" }).filter({ hasText: "Text:" }).first();
      const name = (await unread.locator(".crm-title").textContent()).replace("New", "").trim();
      await unread.click();
      await p.getByLabel(`Text to ${name}`).waitFor();
      await p.getByRole("link", { name: "All messages" }).click();
      await p.getByTestId("conversation").filter({ hasText: name }).first().waitFor();
      assert.equal(await p.getByTestId("conversation").filter({ hasText: name }).filter({ hasText: "New" }).count(), 0);
    } finally {
      await p.close();
      await seeded.stop();
    }
  });
});

describe("texting in the sample book", { timeout: 120000 }, () => {
  let standin;
  let browser;
  let page;
  const writes = [];

  before(async () => {
    standin = await startStandin(["--set", "auth.new_role=admin"]);
    browser = await startBrowser();
    page = await browser.context.newPage();
    await signUp(page, standin.url, { first: "Sam", last: "Ple", email: "sam@example.com" });
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("group", { name: "Sample book" }).getByRole("button", { name: "Sample book" }).click();
    page.on("request", (req) => {
      const path = new URL(req.url()).pathname;
      if (req.method() !== "GET" && req.method() !== "OPTIONS" && !path.startsWith("/auth/")) writes.push(`${req.method()} ${path}`);
    });
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("says texts are off and sends nothing", async () => {
    await page.getByRole("button", { name: "Advisor view" }).click();
    await page.goto(`${standin.url}/#/notifications`);
    await page.getByTestId("conversation").filter({ hasText: "Text:" }).first().click();
    await page.getByRole("textbox").fill("Hello from the sample");
    await page.getByRole("button", { name: "Send" }).click();
    await page.getByTestId("text").filter({ hasText: "Hello from the sample" }).getByText("Texts are off in the sample. Nothing was sent.").waitFor();
    assert.deepEqual(writes.filter((w) => !w.endsWith("/api/kiv/me")), []);
  });
});
