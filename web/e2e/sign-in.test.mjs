// The built page in a real browser against the stand-in: the sign-in flows a person goes through.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBrowser, startStandin } from "./harness.mjs";

const PASSWORD = "correct horse battery";

describe("sign-in in the browser", { timeout: 180000 }, () => {
  let standin;
  let browser;
  let page;

  before(async () => {
    standin = await startStandin();
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err));
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  const openEmailView = async () => {
    await page.goto(`${standin.url}/`);
    await page.getByRole("button", { name: "Continue with email" }).click();
  };

  const fillAccount = async ({ first, last, email, password }) => {
    await page.getByRole("button", { name: "Create account", pressed: false }).click();
    await page.getByLabel("First name").fill(first);
    await page.getByLabel("Last name").fill(last);
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password").fill(password);
    await page.locator('button[type="submit"]').click();
  };

  const signOutFromSettings = async () => {
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Sign out" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Sign out?").waitFor();
    await dialog.getByText("You can sign back in any time the same way you signed in.").waitFor();
    await dialog.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with email" }).waitFor();
  };

  it("outside the shell shows the email way only, with the brand line", async () => {
    await page.goto(`${standin.url}/`);
    await page.getByText("Who to call today, and what to say.").waitFor();
    assert.equal(await page.title(), "Kiv");
    assert.equal(await page.evaluate(() => "__KIV__" in window), false);
    assert.equal(await page.getByRole("button", { name: "Continue with Google" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Continue with Apple" }).count(), 0);
    assert.match(page.url(), /#\/sign-in$/);
  });

  it("refuses a short password before asking the backend", async () => {
    await openEmailView();
    await fillAccount({ first: "Short", last: "Pass", email: "short@example.com", password: "1234567" });
    await page.getByText("Use a password of at least 8 characters.").waitFor();
  });

  it("signs up, sets up the workspace and lands on the setter's home", async () => {
    await openEmailView();
    await fillAccount({ first: "Dana", last: "Reyes", email: "  Dana@Example.com ", password: PASSWORD });
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    assert.match(page.url(), /#\/home$/);
    const stored = await page.evaluate(() => localStorage.getItem("kiv.auth"));
    assert.ok(stored && JSON.parse(stored).user.email === "dana@example.com", "the session is kept in storage");
  });

  it("keeps the session across a reload", async () => {
    await page.reload();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
  });

  it("closes the sign-out question on Escape and stays signed in", async () => {
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.getByRole("link", { name: "Signals" }).click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
  });

  it("offers a retry when the workspace cannot be verified", async () => {
    await page.route("**/api/kiv/me", (route) => route.fulfill({ status: 500, body: "{}" }));
    await page.reload();
    await page.getByText("Could not verify your workspace access.").waitFor();
    await page.unroute("**/api/kiv/me");
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
  });

  it("keeps the session when the backend cannot be reached to sign out", async () => {
    await page.route("**/auth/v1/logout**", (route) => route.abort("internetdisconnected"));
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Sign out" }).click();
    await page.getByText("Could not sign out everywhere. Check your connection and try again.").waitFor();
    await page.unroute("**/auth/v1/logout**");
    await page.getByRole("link", { name: "Signals" }).click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
  });

  it("signs out after the confirmation, drops this person's consents and keeps their note list", async () => {
    const userId = await page.evaluate(() => {
      const id = JSON.parse(localStorage.getItem("kiv.auth")).user.id;
      localStorage.setItem(`kiv.notetaker.consent.${id}`, "{}");
      localStorage.setItem(`kiv.notetaker.pending.${id}`, "[]");
      localStorage.setItem("kiv.notetaker.pending.someone-else", "[]");
      return id;
    });
    await signOutFromSettings();
    const left = await page.evaluate((id) => [
      localStorage.getItem("kiv.auth"),
      localStorage.getItem(`kiv.notetaker.consent.${id}`),
      localStorage.getItem(`kiv.notetaker.pending.${id}`),
      localStorage.getItem("kiv.notetaker.pending.someone-else"),
    ], userId);
    // Notes the server has not got stay for this person's next sign-in (an empty list here).
    assert.deepEqual(left, [null, null, "[]", "[]"]);
  });

  it("says so when the account already exists", async () => {
    await openEmailView();
    await fillAccount({ first: "Dana", last: "Again", email: "dana@example.com", password: PASSWORD });
    await page.getByText("That email already has an account. Sign in instead.").waitFor();
  });

  it("shows the mismatch text for a wrong password", async () => {
    await openEmailView();
    await page.getByLabel("Email").fill("dana@example.com");
    await page.getByLabel("Password").fill("not the password");
    await page.locator('button[type="submit"]').click();
    await page.getByText("That email and password do not match. Try again.").waitFor();
    assert.match(page.url(), /#\/sign-in$/);
  });

  it("says under the field when an email is not an address, and asks the backend nothing", async () => {
    await openEmailView();
    const asked = [];
    const watch = (req) => req.url().includes("/auth/v1/token") && asked.push(req.url());
    page.on("request", watch);
    await page.getByLabel("Email").fill("dana@example");
    await page.getByLabel("Password").fill("a long password");
    await page.locator('button[type="submit"]').click();
    await page.locator("#sign-in-email-problem").getByText("Enter an email address like name@example.com.").waitFor();
    assert.equal(await page.getByLabel("Email").getAttribute("aria-invalid"), "true");
    page.off("request", watch);
    assert.deepEqual(asked, []);
  });

  it("asks for both fields", async () => {
    await openEmailView();
    await page.getByLabel("Email").fill("dana@example.com");
    await page.locator('button[type="submit"]').click();
    await page.getByText("Enter your email and password.").waitFor();
  });

  it("signs in with email and password, then out again", async () => {
    await openEmailView();
    await page.getByLabel("Email").fill("DANA@example.com");
    await page.getByLabel("Password").fill(PASSWORD);
    await page.locator('button[type="submit"]').click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    await signOutFromSettings();
  });
});

describe("appearance setting", { timeout: 120000 }, () => {
  let standin;
  let browser;

  before(async () => {
    standin = await startStandin();
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  const cases = [
    { stored: '{"mode":"sepia","background":"solid"}', mode: "system", background: "solid" },
    { stored: '{"mode":"dark","background":"neon"}', mode: "dark", background: "glow" },
    { stored: "not json", mode: "system", background: "glow" },
  ];
  for (const c of cases) {
    it(`reads ${c.stored} as ${c.mode}/${c.background}`, async () => {
      const page = await browser.context.newPage();
      await page.goto(`${standin.url}/`);
      await page.evaluate((v) => localStorage.setItem("kiv.appearance", v), c.stored);
      await page.reload();
      await page.getByRole("button", { name: "Continue with email" }).waitFor();
      const got = await page.evaluate(() => ({ ...document.documentElement.dataset }));
      assert.equal(got.appearance, c.mode);
      assert.equal(got.background, c.background);
      await page.close();
    });
  }
});

describe("session refresh", { timeout: 120000 }, () => {
  let standin;
  let browser;

  before(async () => {
    // Access tokens that live 3 seconds: every later page load must refresh the session.
    standin = await startStandin(["--set", "auth.access_ttl=3"]);
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("refreshes an expired access token when the page starts again", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${standin.url}/`);
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByRole("button", { name: "Create account", pressed: false }).click();
    await page.getByLabel("First name").fill("Ray");
    await page.getByLabel("Email").fill("ray@example.com");
    await page.getByLabel("Password").fill(PASSWORD);
    await page.locator('button[type="submit"]').click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    const before = await page.evaluate(() => JSON.parse(localStorage.getItem("kiv.auth")));
    await page.close();

    await new Promise((r) => setTimeout(r, 4000));
    const again = await browser.context.newPage();
    await again.goto(`${standin.url}/`);
    await again.getByRole("heading", { name: "Signals" }).waitFor();
    const after_ = await again.evaluate(() => JSON.parse(localStorage.getItem("kiv.auth")));
    assert.notEqual(after_.refresh_token, before.refresh_token);
    assert.ok(after_.expires_at > before.expires_at);
    await again.close();
  });
});

describe("an admin's views", { timeout: 120000 }, () => {
  let standin;
  let browser;

  before(async () => {
    standin = await startStandin(["--set", "auth.new_role=admin"]);
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.stop();
    await standin?.stop();
  });

  it("switches between the setter and advisor views and keeps the choice", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${standin.url}/`);
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByRole("button", { name: "Create account", pressed: false }).click();
    await page.getByLabel("First name").fill("Ada");
    await page.getByLabel("Email").fill("ada@example.com");
    await page.getByLabel("Password").fill(PASSWORD);
    await page.locator('button[type="submit"]').click();
    await page.getByRole("heading", { name: "Signals" }).waitFor();
    await page.getByRole("button", { name: "Advisor view" }).click();
    await page.getByRole("heading", { name: "Today" }).waitFor();
    assert.match(page.url(), /#\/today$/);
    // A setter screen is out of reach in the advisor view.
    await page.goto(`${standin.url}/#/deals`);
    await page.getByRole("heading", { name: "Today" }).waitFor();
    await page.reload();
    await page.getByRole("button", { name: "Setter view" }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("kiv.adminView")), "advisor");
    await page.close();
  });
});
