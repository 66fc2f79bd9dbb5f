// What the agent sells, and which signals (with their call guides) fit it. An agent who has not
// said shows every signal; a signal about no product in particular (a reply to an e-mail) always fits.
import type { Signal } from "./types";

export const PRODUCTS: { key: string; label: string }[] = [
  { key: "annuity", label: "Annuities" },
  { key: "mortgage_protection", label: "Mortgage protection" },
  { key: "finex", label: "Final expense" },
  { key: "general_life", label: "Term or whole life" },
  { key: "iul", label: "Indexed universal life" },
  { key: "medicare", label: "Medicare" },
  { key: "health", label: "Health" },
  { key: "other", label: "Other" },
];

// Read from the signal's product, then its topic; first match wins.
const BY_WORDS: [RegExp, string[]][] = [
  [/annuit|myga|retirement income/i, ["annuity"]],
  [/indexed universal|\biul\b/i, ["iul"]],
  [/final expense|burial/i, ["finex"]],
  [/mortgage/i, ["mortgage_protection"]],
  [/medicare/i, ["medicare"]],
  [/health/i, ["health"]],
  [/term life|\bterm\b/i, ["general_life"]],
  [/whole life|universal life|\blife\b/i, ["general_life", "iul", "finex"]],
];

const BY_TOPIC: Record<string, string[]> = {
  annuity_guarantee_end: ["annuity"],
  policy_term: ["general_life"],
  date_of_birth: ["medicare"],
  policy_issue_date: ["general_life", "iul", "finex"],
  beneficiaries: ["general_life", "iul", "finex", "mortgage_protection"],
};

/** The products a signal is about; empty when it is about none in particular. */
export function signalProducts(s: Pick<Signal, "productLabel" | "topic">): string[] {
  for (const [re, keys] of BY_WORDS) if (s.productLabel && re.test(s.productLabel)) return keys;
  return BY_TOPIC[s.topic ?? ""] ?? [];
}

/** Whether the signal and its call guide show for an agent selling `sold` (empty: not said yet). */
export function fitsWhatYouSell(s: Pick<Signal, "productLabel" | "topic">, sold: readonly string[] | undefined): boolean {
  if (!sold || sold.length === 0) return true;
  const about = signalProducts(s);
  return about.length === 0 || about.some((p) => sold.includes(p));
}

export function productLabels(keys: readonly string[]): string {
  return PRODUCTS.filter((p) => keys.includes(p.key)).map((p) => p.label).join(", ");
}
