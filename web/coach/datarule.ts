// What a coach line may show on whose screen. A setter never sees lead-record data: only lines that
// come from the call itself, typed by the agent, or the signal's reason, and none that look like
// record figures.

export const FULL_VIEW_ROLES: readonly string[] = ["advisor", "closer", "specialist", "admin"];
const SETTER_ORIGINS = ["transcript", "agent_typed", "signal_reason"];
const LIFE_CALLS = ["life_setting", "mortgage_protection", "annual_review", "life_call"];

export const RECORD_FIELDS: readonly string[] = [
  "home_value", "loan_amount", "loan_balance", "years_left", "owner_age", "age", "household_income", "purchase_date", "equity", "lender",
  "interest_rate", "mortgage_amount", "net_worth", "credit_score", "property_value", "income", "dob", "birth_year",
];

const LOOKS_LIKE_RECORD: readonly RegExp[] = [
  /\bhome (is )?(value|worth)\b|\bhouse (is )?worth\b/i,
  /\b(loan|mortgage) (size|amount|balance)\b|\bowes?\b[^.]{0,20}\$/i,
  /\b(owner|client)(['\u2019]s)? age\b|\bage \d{2}\b|\b\d{2} years old\b/i,
  /\b(bought|purchased) (it |the house |the home )?in (19|20)\d{2}\b/i,
  /\$\s?\d/,
  /\b\d{2,3}\s?k\b/i,
  /\b\d{1,3}(,\d{3})+\b/,
];

export interface DataRuleItem {
  origin?: string;
  fields?: Record<string, unknown>;
  enrichment?: boolean;
  texts: string[];
}

/** Is this item visible to this viewer on this call type? */
export function corvinDataRule(item: DataRuleItem, viewerRole: string, callType?: string | null): boolean {
  const role = String(viewerRole ?? "").toLowerCase();
  if (FULL_VIEW_ROLES.includes(role) && !LIFE_CALLS.includes(callType ?? "life_call")) return true;
  if (!item.origin || !SETTER_ORIGINS.includes(item.origin)) return false;
  if (item.enrichment) return false;
  if (item.fields && RECORD_FIELDS.some((f) => item.fields![f] !== undefined && item.fields![f] !== null)) return false;
  if (item.origin === "transcript" || item.origin === "agent_typed") return true;
  return !item.texts.some((t) => LOOKS_LIKE_RECORD.some((re) => re.test(t)));
}

/** Reasons to call that carry no record data. */
export const GENERIC_REASONS: readonly string[] = [
  "Good time for a 10-minute retirement check-in",
  "Worth asking what happened to the old job account",
  "Worth a quick check-in on where the retirement money sits",
];
