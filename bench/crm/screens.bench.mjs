// CRM screens on a large book: kiv-standin --seed bench (20,000 clients, 2,000 open signals), the
// built page in headless chromium. Measures, inside the page, the time from the book's response
// arriving to the first rows drawn on Signals and on Contacts, and the time from a keystroke in the
// contacts search to the rows answering it. Run by hand after building kiv-standin and the page:
//   node bench/crm/screens.bench.mjs [--runs 5]
import { startBrowser, startStandin } from "../../web/e2e/harness.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms, worst ${Math.max(...xs).toFixed(0)} ms (${xs.length} runs)`;

// Installed before the page's own scripts: notes when the book's response ends and when the
// first row of a list appears.
const PROBE = () => {
  window.__bench = { firstRow: null };
  const seen = () => {
    if (window.__bench.firstRow === null && document.querySelector('[data-testid="signal-card"], [data-testid="contacts-table"] tbody tr'))
      window.__bench.firstRow = performance.now();
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
};

const bookArrived = (page) =>
  page.evaluate(() => {
    const e = performance.getEntriesByType("resource").find((r) => /\/api\/(kiv|clients)\/signals/.test(r.name));
    return e ? { end: e.responseEnd, bytes: e.encodedBodySize || e.transferSize } : null;
  });

const standin = await startStandin(["--seed", "bench", "--set", "auth.new_role=admin"]);
const browser = await startBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.addInitScript(PROBE);
  page.on("crash", () => console.error("the page crashed"));
  page.on("pageerror", (e) => console.error("page error:", e.message));
  page.on("requestfinished", (req) => {
    if (/\/api\/kiv\/signals/.test(req.url())) {
      const t = req.timing();
      console.log(`  book request: ${(t.responseEnd - t.requestStart).toFixed(0)} ms from request to last byte`);
    }
  });
  await page.goto(`${standin.url}/`);
  await page.getByRole("button", { name: "Continue with email" }).click();
  await page.getByRole("button", { name: "Create account", pressed: false }).click();
  await page.getByLabel("First name").fill("Bench");
  await page.getByLabel("Last name").fill("Mark");
  await page.getByLabel("Email").fill("bench@example.com");
  await page.getByLabel("Password").fill("correct horse battery");
  const seedStart = Date.now();
  await page.locator('button[type="submit"]').click();
  await page.getByTestId("signal-card").first().waitFor({ timeout: 120000 });
  console.log(`first visit (seeds 20,000 clients and 2,000 signals on the server): ${Date.now() - seedStart} ms`);

  for (const [name, path] of [["Signals", "/home"], ["Contacts", "/contacts"]]) {
    const times = [];
    let bytes = 0;
    for (let i = 0; i < runs; i++) {
      await page.goto(`${standin.url}/#${path}`);
      await page.reload();
      await page.waitForFunction(() => window.__bench.firstRow !== null, null, { timeout: 60000 });
      const arrived = await bookArrived(page);
      const firstRow = await page.evaluate(() => window.__bench.firstRow);
      times.push(firstRow - arrived.end);
      bytes = arrived.bytes;
    }
    console.log(`${name}: first rows after the book arrived (${(bytes / 1e6).toFixed(1)} MB): ${fmt(times)}`);
  }

  // Search: from the input event to the rows that answer it.
  await page.goto(`${standin.url}/#/contacts`);
  await page.getByTestId("contacts-table").waitFor();
  const queries = ["lin", "linda", "alvarez", "sarasota", "(941)", "555", "linda ocala", "zzzz", "ber", "ron"];
  const searchTimes = [];
  for (const q of queries) {
    const ms = await page.evaluate(async (query) => {
      const input = document.querySelector('input[aria-label="Search your book"]');
      const status = input.parentElement.querySelector('[aria-live="polite"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      // Each query starts from the whole book, so the count line always changes.
      setter.call(input, "");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise((r) => setTimeout(r, 300));
      const before = status.textContent;
      const t0 = performance.now();
      setter.call(input, query);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return await new Promise((resolve) => {
        const check = () => {
          if (status.textContent !== before) resolve(performance.now() - t0);
          else if (performance.now() - t0 > 10000) resolve(Number.NaN);
          else setTimeout(check, 1);
        };
        check();
      });
    }, q);
    console.log(`  "${q}": ${ms.toFixed(1)} ms`);
    searchTimes.push(ms);
  }
  console.log(`Contacts search, keystroke to answered rows: ${fmt(searchTimes)}`);
} catch (err) {
  console.error(err);
  process.exitCode = 1;
} finally {
  await browser.stop().catch(() => {});
  await standin.stop();
}
