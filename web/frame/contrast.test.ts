// Text on the page's grounds is readable in both appearances: every text colour the style sheets
// define reaches 4.5:1 against the background and the cards (the WCAG AA level for body text).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const css = readFileSync(join(__dirname, "styles.css"), "utf8");

/** The custom properties of the first rule whose selector is exactly `selector`. */
function vars(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf("}", start));
  return Object.fromEntries([...body.matchAll(/--([\w-]+):\s*(#[0-9a-f]{6})/gi)].map((m) => [m[1], m[2]]));
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe("text contrast", () => {
  const light = vars(":root");
  const dark = { ...light, ...vars(':root[data-appearance="dark"]') };
  const system = { ...light, ...vars('  :root[data-appearance="system"]') };
  it.each([
    ["light", light],
    ["dark", dark],
    ["dark by the system", system],
  ])("%s", (_name, theme) => {
    for (const text of ["kiv-fg", "kiv-muted", "kiv-link", "kiv-error"])
      for (const ground of ["kiv-bg", "kiv-card"])
        expect(contrast(theme[text], theme[ground]), `${text} on ${ground}`).toBeGreaterThanOrEqual(4.5);
  });
});
