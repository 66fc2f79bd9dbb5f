// One client once, in a real browser against the stand-in: importing a file twice adds nothing the
// second time, a row repeated within the file is added once, and a new contact (or a client the
// scheduling wizard books) with a phone already in the book asks whether it is the same person.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bookThroughTheWizard, signUp } from "./crm-steps.mjs";
import { startBrowser, startStandin } from "./harness.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;
const CSV = [
  "First name,Last name,Phone,Email,State",
  "Ada,Lane,(941) 555-0142,ada@example.com,FL",
  "Bo,Ray,214-555-0199,,TX",
  "Ada,Lane,941.555.0142,,FL",
].join("\n");

async function chooseFile(page, url) {
  await page.goto(`${url}/#/contacts-import`);
  await page.getByLabel("Contacts file").setInputFiles({ name: "book.csv", mimeType: "text/csv", buffer: Buffer.from(CSV) });
  await page.getByText("book.csv").waitFor();
}

describe("a book without duplicates", { timeout: 180000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin();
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

  it("adds a file's people once, and nothing when the same file comes again", async () => {
    await chooseFile(page, standin.url);
    await page.getByText("Same phone as Ada Lane (row 2)").waitFor();
    await page.getByRole("button", { name: "Import 2 contacts" }).click();
    await page.getByText("Imported 2 new contacts. 1 row already in your book was skipped.").waitFor();
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByText("2 people").waitFor();

    await chooseFile(page, standin.url);
    await page.getByText("Same phone as Ada Lane", { exact: true }).first().waitFor();
    const button = page.getByRole("button", { name: "Nothing new to import" });
    assert.equal(await button.isDisabled(), true);
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, "import-again.png") });
    }
    // Even asked to skip nothing on the page, the server adds nobody twice.
    await page.getByRole("button", { name: "Update the clients in your book" }).click();
    await page.getByRole("button", { name: /^Import 0 contacts, update 3 clients$/ }).click();
    await page.getByText("Nothing new was added. 3 clients in your book were updated.").waitFor();
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByText("2 people").waitFor();
  });

  it("asks whether a new contact with a phone in the book is the same person", async () => {
    await page.goto(`${standin.url}/#/contact-new`);
    await page.getByLabel("First name").fill("Adaline");
    await page.getByLabel("Phone").fill("9415550142");
    await page.getByRole("button", { name: "Save" }).click();
    const panel = page.getByRole("alert", { name: "Possible duplicate" });
    await panel.getByText("is already in your book with this phone number").waitFor();
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "contact-duplicate.png") });
    await panel.getByRole("button", { name: "Skip and open Ada Lane" }).click();
    await page.getByRole("heading", { name: "Ada Lane" }).waitFor();
    await page.goto(`${standin.url}/#/contacts`);
    await page.getByText("2 people").waitFor();
  });

  it("asks the scheduling wizard whether a new client with a phone in the book is the same person", async () => {
    await bookThroughTheWizard(page, standin.url, { answered: false });
    const panel = page.getByRole("alert", { name: "Possible duplicate" });
    await panel.getByText("is already in your book with this phone number").waitFor();
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "wizard-duplicate.png"), fullPage: true });
    await panel.getByRole("button", { name: "Use Ada Lane" }).click();
    await page.getByText(/^Booked Ada Lane with .+ for /).waitFor();
    // Booked for the client already in the book: nobody was added.
    await page.goto(`${standin.url}/#/contacts`);
    await page.getByText("2 people").waitFor();
  });
});
