// What the agent sells decides the signals and call guides, in a real browser against the
// stand-in's demo book: the first run asks, Settings leads to the choice, and final expense only
// hides the annuity signals and their guides.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startBrowser, startStandin } from "./harness.mjs";
import { signUp } from "./crm-steps.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;

describe("signals that fit what the agent sells", { timeout: 180000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin(["--seed", "demo", "--set", "auth.new_role=admin"]);
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
    await page.setViewportSize({ width: 1280, height: 1000 });
    await signUp(page, standin.url, { first: "Fay", last: "Nell", email: "fay@example.com" });
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  const cards = () => page.getByTestId("signal-card");
  const annuityCards = () => cards().filter({ hasText: /annuity|Retirement income/i });

  it("asks on the first run and shows every signal until the agent says", async () => {
    await page.getByTestId("what-you-sell").getByText("What do you sell?").waitFor();
    await cards().first().waitFor();
    assert.equal(await cards().count(), 9);
    assert.ok((await annuityCards().count()) > 0);
  });

  it("with final expense only, hides the annuity signals and their call guides", async () => {
    const annuity = await annuityCards().first().getAttribute("href");
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("link", { name: "Choose what you sell" }).click();
    const products = page.getByRole("group", { name: "Products" });
    await products.getByRole("button", { name: "Annuities" }).waitFor();
    await products.getByRole("button", { name: "Final expense" }).click();
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, "what-you-sell.png") });
    }
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    await page.getByText("Final expense", { exact: true }).waitFor();

    await page.getByRole("link", { name: "Signals" }).click();
    await page.getByTestId("what-you-sell").getByText(/^Showing signals for Final expense; \d+ about other products are hidden\./).waitFor();
    await cards().first().waitFor();
    assert.equal(await annuityCards().count(), 0);
    assert.ok((await cards().count()) < 9);
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "signals-final-expense.png"), fullPage: true });

    // Reached some other way, an annuity signal shows without its call guide.
    await page.goto(`${standin.url}/${annuity}`);
    await page.getByTestId("guide-hidden").waitFor();
    assert.equal(await page.getByRole("heading", { name: "Call guide" }).count(), 0);
  });
});
