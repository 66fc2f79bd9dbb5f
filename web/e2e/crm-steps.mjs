// Steps the CRM's browser tests share: signing up or in through the page, and booking a client
// through the scheduling wizard as a setter would.
export const PASSWORD = "correct horse battery";

/** Signs up a new account; resolves on the Signals screen. */
export async function signUp(page, url, { first, last, email }) {
  await page.goto(`${url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByRole("button", { name: "Create account", pressed: false }).click();
  await page.getByLabel("First name").fill(first);
  await page.getByLabel("Last name").fill(last);
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(PASSWORD);
  await page.locator('button[type="submit"]').click();
  await page.getByRole("heading", { name: "Signals" }).waitFor();
}

/**
 * Answers the scheduling wizard's questions as a setter would and books the first open time, or
 * the first that reads `time` ("10:00 AM") in the page's zone. With `answered` false it returns
 * once "Book the call" is pressed, before the answer.
 */
export async function bookThroughTheWizard(page, url, { time, answered = true } = {}) {
  await page.goto(`${url}/#/new`);
  const next = () => page.getByRole("button", { name: /^(Next|Skip|Review)$/ }).click();
  const choose = async (name) => {
    await page.getByRole("button", { name, exact: true }).click();
    await next();
  };
  const fill = async (label, value) => {
    await page.getByLabel(label, { exact: true }).fill(value);
    await next();
  };
  await page.getByRole("heading", { name: "Who is the financial expert for this one?" }).waitFor();
  await next();
  await fill("First name", "Ada");
  await fill("Last name", "Lane");
  await fill("Phone", "(941) 555-0142");
  await page.getByLabel("State").selectOption("FL");
  await next();
  await choose("401(k)");
  await next(); // email
  await fill("Age", "64");
  await choose("$50k - $75k");
  await choose("No"); // retired
  await choose("Yes"); // married
  await fill("How much did you uncover?", "250000");
  await fill("Their Social Security (monthly)?", "1800");
  await choose("Built pain & value");
  await choose("Skeptical");
  await choose("Yes"); // told them about the planner
  await fill("Helpful notes", "Wife handles the money. Call after 3 pm.");
  const times = page.getByRole("group", { name: "Open times" }).locator("button");
  await (time ? times.filter({ hasText: new RegExp(`^${time}`) }) : times).first().click();
  await next();
  await page.getByRole("button", { name: "Book the call" }).click();
  if (answered) await page.getByText(/^Booked Ada Lane with .+ for /).waitFor();
}

/** Signs in an existing account; resolves on the first screen of its view. */
export async function signIn(page, url, email, heading = "Signals") {
  await page.goto(`${url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(PASSWORD);
  await page.locator('button[type="submit"]').click();
  await page.getByRole("heading", { name: heading }).waitFor();
}
