// The setter's lists: signals split into "Act now" and "Coming up next", and the contact search.
import type { ClientRow, Signal } from "./types";

export interface SignalGroups {
  actNow: Signal[];
  comingUp: Signal[];
}

const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);

/**
 * "Act now" holds the act-now tier, the fewest days left first. "Coming up next" holds the rest:
 * windows already open (this month) before those not yet open (watch), each by days left.
 */
export function groupSignals(signals: Signal[]): SignalGroups {
  const actNow = signals.filter((s) => s.tier === "act_now").sort((a, b) => a.daysLeft - b.daysLeft || byName(a, b));
  const comingUp = signals
    .filter((s) => s.tier !== "act_now")
    .sort(
      (a, b) =>
        Number(a.beforeWindow) - Number(b.beforeWindow) ||
        (a.tier === b.tier ? 0 : a.tier === "this_month" ? -1 : 1) ||
        a.daysLeft - b.daysLeft ||
        byName(a, b),
    );
  return { actNow, comingUp };
}

/** A short line about the signal's window. */
export function windowLine(s: Signal): string {
  if (s.beforeWindow && s.windowStart) {
    const days = Math.max(1, Math.round((Date.parse(s.windowStart) - Date.now()) / 86_400_000));
    return days === 1 ? "Opens tomorrow" : `Opens in ${days} days`;
  }
  if (s.daysLeft <= 0) return "Last day";
  return s.daysLeft === 1 ? "1 day left" : `${s.daysLeft} days left`;
}

export interface ClientIndex {
  rows: ClientRow[];
  keys: string[];
}

function digits(s: string | null | undefined): string {
  return (s ?? "").replace(/\D+/g, "");
}

/** Lower-cased search keys, made once per list so each keystroke only scans strings. */
export function indexClients(rows: ClientRow[]): ClientIndex {
  return {
    rows,
    keys: rows.map((r) =>
      [r.name, r.email ?? "", r.city ?? "", r.state ?? "", r.policy ?? "", digits(r.phone)].join(" ").toLowerCase(),
    ),
  };
}

/** Rows matching every word of the query (a name part, email, city, policy or phone digits). */
export function searchClients(index: ClientIndex, query: string): ClientRow[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean).map((w) => (/^[\d()\-.+]+$/.test(w) ? digits(w) : w));
  const terms = words.filter(Boolean);
  if (terms.length === 0) return index.rows;
  const out: ClientRow[] = [];
  for (let i = 0; i < index.rows.length; i++) {
    const key = index.keys[i];
    if (terms.every((t) => key.includes(t))) out.push(index.rows[i]);
  }
  return out;
}
