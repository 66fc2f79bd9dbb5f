// A forgotten password on the stand-in, in a real browser: the page asks for a link, the stand-in
// (which sends no mail) writes it to its log, the link's page sets a new password once, and the
// new password signs in while the old one no longer does.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { PASSWORD, signUp } from "./crm-steps.mjs";
import { startBrowser, startStandin } from "./harness.mjs";

const EMAIL = "dana@example.com";
const NEW_PASSWORD = "a brand new password";
const SENT = "If that email has an account, a link to set a new password is on its way.";

async function openSignIn(page, url) {
  await page.goto(`${url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
}

async function trySignIn(page, url, password) {
  await openSignIn(page, url);
  await page.getByLabel("Email").fill(EMAIL);
  await page.getByLabel("Password").fill(password);
  await page.locator('button[type="submit"]').click();
}

describe("a forgotten password on the stand-in", { timeout: 180000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin();
    browser = await startBrowser();
    page = await browser.context.newPage();
    await signUp(page, standin.url, { first: "Dana", last: "Reyes", email: EMAIL });
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with email" }).waitFor();
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  const links = () => [...standin.log().matchAll(/password reset link for (\S+): (http:\/\/\S+)/g)].map((m) => [m[1], m[2]]);

  it("answers the same for an unknown email and logs no link for it", async () => {
    await openSignIn(page, standin.url);
    await page.getByRole("button", { name: "Forgot password" }).click();
    await page.getByText("Enter your email first, then press Forgot password.").waitFor();
    await page.getByLabel("Email").fill("nobody@example.com");
    await page.getByRole("button", { name: "Forgot password" }).click();
    await page.getByText(SENT).waitFor();
    assert.deepEqual(links(), []);
  });

  it("sets a new password once through the logged link", async () => {
    await openSignIn(page, standin.url);
    await page.getByLabel("Email").fill(EMAIL);
    await page.getByRole("button", { name: "Forgot password" }).click();
    await page.getByText(SENT).waitFor();
    let found = [];
    for (let i = 0; i < 50 && found.length === 0; i++) {
      found = links();
      if (!found.length) await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(found.length, 1);
    assert.equal(found[0][0], EMAIL);
    const link = found[0][1];

    await page.goto(link);
    await page.getByLabel("New password").fill(NEW_PASSWORD);
    await page.getByRole("button", { name: "Save the new password" }).click();
    await page.getByText("Your password is set. Go back to Kiv and sign in with it.").waitFor();
    // The link works once.
    await page.goto("about:blank");
    await page.goto(link);
    await page.getByLabel("New password").fill("yet another password");
    await page.getByRole("button", { name: "Save the new password" }).click();
    await page.getByText("This reset link has expired or was used. Ask for a new one.").waitFor();

    await trySignIn(page, standin.url, PASSWORD);
    await page.getByText("That email and password do not match. Try again.").waitFor();
    await trySignIn(page, standin.url, NEW_PASSWORD);
    await page.getByRole("heading", { name: "Signals" }).waitFor();
  });
});
