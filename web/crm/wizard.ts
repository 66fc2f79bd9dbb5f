// The scheduling wizard: its steps (one question each), the checks on each answer, and which steps
// a signal or a prefill already answers.

export const STATES = [
  "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "DC", "FL", "GA", "HI", "ID", "IL", "IN", "IA", "KS", "KY",
  "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH",
  "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY",
] as const;

export const DONT_KNOW = "Don't know";

export const MONEY = [
  "401(k)", "IRA", "Roth IRA", "Savings", "TSP", "Pension", "Brokerage", "Annuity replacement", "Multiple", "Other", DONT_KNOW,
];
export const INCOME = ["Under $50k", "$50k - $75k", "$75k - $100k", "$100k - $150k", "$150k+", "Retired / no W-2", "Unknown"];
export const DEPTH = ["Built pain & value", "Basic set", "Warm intro only"];
export const PERSONALITY = ["Aggressive", "Passive", "Willing to listen", "Skeptical"];
export const YES_NO = ["Yes", "No"];

export type StepKey =
  | "expert" | "firstName" | "lastName" | "phone" | "state" | "money" | "email" | "age" | "income" | "retired"
  | "married" | "uncovered" | "socialSecurity" | "why" | "depth" | "personality" | "toldPlanner" | "notes" | "time";

export interface Step {
  key: StepKey;
  question: string;
  hint?: string;
  kind: "expert" | "text" | "phone" | "email" | "number" | "money" | "choice" | "state" | "long" | "time";
  choices?: string[];
  optional?: boolean;
}

export const STEPS: Step[] = [
  { key: "expert", question: "Who is the financial expert for this one?", kind: "expert" },
  { key: "firstName", question: "First name", kind: "text" },
  { key: "lastName", question: "Last name", kind: "text" },
  { key: "phone", question: "Phone", kind: "phone" },
  { key: "state", question: "State", hint: "Tells the planner if he's licensed there.", kind: "state" },
  { key: "money", question: "Where is the money?", kind: "choice", choices: MONEY },
  { key: "email", question: "Email", kind: "email", optional: true },
  { key: "age", question: "Age", kind: "number", optional: true },
  { key: "income", question: "Annual income", kind: "choice", choices: INCOME, optional: true },
  { key: "retired", question: "Retired?", kind: "choice", choices: YES_NO, optional: true },
  { key: "married", question: "Married?", kind: "choice", choices: YES_NO, optional: true },
  { key: "uncovered", question: "How much did you uncover?", kind: "money", optional: true },
  { key: "socialSecurity", question: "Their Social Security (monthly)?", kind: "money", optional: true },
  { key: "why", question: "Why is this a good set?", kind: "long" },
  { key: "depth", question: "Did you build pain & value or just a basic set?", kind: "choice", choices: DEPTH, optional: true },
  { key: "personality", question: "Personality type", kind: "choice", choices: PERSONALITY, optional: true },
  {
    key: "toldPlanner",
    question: "Did you tell them they're meeting with a retirement income planner?",
    kind: "choice",
    choices: YES_NO,
    optional: true,
  },
  { key: "notes", question: "Helpful notes", kind: "long", optional: true },
  { key: "time", question: "Pick a time", hint: "The closer's open times for the next 14 days.", kind: "time" },
];

export type Answers = Partial<Record<StepKey, string>>;

/** 10 digits, or 11 beginning with 1, shown as "(555) 123-4567"; null when it is not a phone. */
export function formatPhone(raw: string): string | null {
  let d = raw.replace(/\D+/g, "");
  if (d.length === 11 && d.startsWith("1")) d = d.slice(1);
  if (d.length !== 10) return null;
  return `(${d.slice(0, 3)}) ${d.slice(3, 6)}-${d.slice(6)}`;
}

const PLACEHOLDER_LOCAL = new Set(["none", "noemail", "no-email", "noreply", "test", "na", "n/a", "unknown", "no", "x"]);
const PLACEHOLDER_DOMAIN = new Set(["none.com", "test.com", "noemail.com", "na.com", "unknown.com"]);

/** An e-mail as typed: a clean address, "Don't know" for a placeholder, or an error. */
export function checkEmail(raw: string): { value: string } | { error: string } {
  const e = raw.trim().toLowerCase();
  if (!e || e === DONT_KNOW.toLowerCase()) return { value: DONT_KNOW };
  const m = /^([^@\s]+)@([^@\s]+\.[^@\s.]+)$/.exec(e);
  if (!m) return { error: "Enter an email address like name@example.com." };
  if (PLACEHOLDER_LOCAL.has(m[1]) || PLACEHOLDER_DOMAIN.has(m[2])) return { value: DONT_KNOW };
  return { value: e };
}

/** A whole number of 0 or more ("250,000", "$250000"); null when not one. */
export function parseAmount(raw: string): number | null {
  const t = raw.trim().replace(/[$,\s]/g, "");
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) ? n : null;
}

export function formatAmount(n: number): string {
  return `$${n.toLocaleString("en-US")}`;
}

/** The error for one answer, or null when it is fine. `booking` narrows the ages to 18 to 100. */
export function checkStep(key: StepKey, value: string | undefined, booking = true): string | null {
  const v = (value ?? "").trim();
  const step = STEPS.find((s) => s.key === key)!;
  if (!v) return step.optional ? null : key === "expert" ? "Pick the financial expert." : key === "time" ? "Pick a time." : "This one is needed.";
  switch (key) {
    case "phone":
      return formatPhone(v) ? null : "Enter a phone number with 10 digits.";
    case "state":
      return (STATES as readonly string[]).includes(v.toUpperCase()) ? null : "Pick one of the 50 states or DC.";
    case "email": {
      const r = checkEmail(v);
      return "error" in r ? r.error : null;
    }
    case "age": {
      if (!/^\d+$/.test(v)) return "Enter the age in years.";
      const n = Number(v);
      const [lo, hi] = booking ? [18, 100] : [18, 110];
      return n >= lo && n <= hi ? null : `Enter an age from ${lo} to ${hi}.`;
    }
    case "uncovered":
    case "socialSecurity":
      return v === DONT_KNOW || parseAmount(v) !== null ? null : "Enter a whole dollar amount, or choose Don't know.";
    case "money":
    case "income":
    case "retired":
    case "married":
    case "depth":
    case "personality":
    case "toldPlanner":
      return step.choices!.includes(v) ? null : "Pick one of the choices.";
    default:
      return v.length > 2000 ? "Keep this under 2,000 characters." : null;
  }
}

function unknownAmount(v: string | undefined): boolean {
  return !v || v === DONT_KNOW;
}

/** The steps still to ask: known answers are skipped; "why" only when both amounts are unknown. */
export function stepsToAsk(known: Answers, answers: Answers, saveOnly = false): Step[] {
  return STEPS.filter((s) => {
    if (known[s.key] && !checkStep(s.key, known[s.key])) return false;
    if (s.key === "why") return unknownAmount(answers.uncovered) && unknownAmount(answers.socialSecurity);
    if (saveOnly && (s.key === "time" || s.key === "expert")) return false;
    return true;
  });
}

/** Every error left before booking, in step order. */
export function reviewErrors(answers: Answers, saveOnly = false): { key: StepKey; error: string }[] {
  const out: { key: StepKey; error: string }[] = [];
  for (const s of stepsToAsk({}, answers, saveOnly)) {
    const e = checkStep(s.key, answers[s.key]);
    if (e) out.push({ key: s.key, error: e });
  }
  return out;
}

/** How an answer reads on the review page. */
export function shownAnswer(key: StepKey, value: string | undefined): string {
  const v = (value ?? "").trim();
  if (!v) return "—";
  if (key === "phone") return formatPhone(v) ?? v;
  if (key === "state") return v.toUpperCase();
  if (key === "email") {
    const r = checkEmail(v);
    return "value" in r ? r.value : v;
  }
  if (key === "uncovered" || key === "socialSecurity") {
    const n = parseAmount(v);
    return n === null ? v : formatAmount(n);
  }
  return v;
}
