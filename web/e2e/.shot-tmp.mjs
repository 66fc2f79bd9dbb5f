import { startBrowser, startStandin } from "./harness.mjs";
const standin = await startStandin(["--seed", "demo", "--set", "auth.new_role=admin"]);
const browser = await startBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 1400 });
  await page.goto(`${standin.url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByRole("button", { name: "Create account", pressed: false }).click();
  await page.getByLabel("First name").fill("Dana");
  await page.getByLabel("Last name").fill("Reyes");
  await page.getByLabel("Email").fill("dana@example.com");
  await page.getByLabel("Password").fill("correct horse battery");
  await page.locator('button[type="submit"]').click();
  await page.getByRole("heading", { name: "Signals" }).waitFor();
  for (const [route, name] of (process.argv[2] ?? "deals").split(",").map((x) => x.split(":"))) {
    if (name === "advisor") { await page.getByRole("button", { name: "Advisor view" }).click(); await page.waitForTimeout(500); }
    await page.goto(`${standin.url}/#/${route}`);
    await page.waitForTimeout(1500);
    await page.screenshot({ path: `/tmp/h24-shots/${route.replace(/\W/g, "_")}.png`, fullPage: true });
  }
} finally {
  await browser.stop();
  await standin.stop();
}
