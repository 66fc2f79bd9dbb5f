// One client once: a new contact or an import row whose phone or e-mail is already on a client of
// the book is a possible duplicate. Phones compare by their ten digits, e-mails without case.
import { ApiError } from "./api";
import type { ImportRow } from "./csv-import";
import type { ImportResult } from "./source";

export type DuplicateChoice = "skip" | "update" | "add";

export interface DuplicateOf {
  id: string | null;
  name: string;
  by: "phone" | "email";
}

/** The existing client a refused save names (409 with `duplicateOf`), or null for any other failure. */
export function duplicateIn(err: unknown): DuplicateOf | null {
  if (!(err instanceof ApiError) || err.status !== 409) return null;
  const d = err.body?.duplicateOf as DuplicateOf | undefined;
  return d && typeof d.id === "string" && typeof d.name === "string" ? d : null;
}

/** The ten digits of a US phone (eleven beginning with 1 drop the 1), or null. */
export function phoneKey(raw: string | null | undefined): string | null {
  let d = (raw ?? "").replace(/\D+/g, "");
  if (d.length === 11 && d.startsWith("1")) d = d.slice(1);
  return d.length === 10 ? d : null;
}

export function emailKey(raw: string | null | undefined): string | null {
  const e = (raw ?? "").trim().toLowerCase();
  return e.includes("@") ? e : null;
}

interface Known {
  id: string | null;
  name: string;
  phone?: string | null;
  email?: string | null;
}

/** The first known client sharing the phone (checked first) or the e-mail, or null. */
export function matchClient(c: { phone?: string | null; email?: string | null }, known: readonly Known[]): DuplicateOf | null {
  const p = phoneKey(c.phone);
  const e = emailKey(c.email);
  if (p) {
    const hit = known.find((k) => phoneKey(k.phone) === p);
    if (hit) return { id: hit.id, name: hit.name, by: "phone" };
  }
  if (e) {
    const hit = known.find((k) => emailKey(k.email) === e);
    if (hit) return { id: hit.id, name: hit.name, by: "email" };
  }
  return null;
}

export interface PlannedRow extends ImportRow {
  /** The client in the book, or an earlier row of the same file (id null), that this row repeats. */
  duplicateOf: DuplicateOf | null;
}

/** Marks each good row that repeats a client of the book or an earlier row of the file. */
export function markDuplicates(rows: readonly ImportRow[], book: readonly Known[]): PlannedRow[] {
  const seen: Known[] = [];
  return rows.map((r) => {
    if (r.errors.length > 0) return { ...r, duplicateOf: null };
    const c = r.client;
    const dup = matchClient(c, book) ?? matchClient(c, seen);
    const name = `${c.firstName} ${c.lastName}`.trim();
    seen.push({ id: null, name: `${name || "a row"} (row ${r.line})`, phone: c.phone, email: c.email });
    return { ...r, duplicateOf: dup };
  });
}

export const plural = (n: number, one: string, many = `${one}s`) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

/** What the import did, in one or two sentences. */
export function importDoneText(r: ImportResult): string {
  const parts = [r.imported === 0 ? "Nothing new was added." : `Imported ${plural(r.imported, "new contact")}.`];
  if (r.duplicates) parts.push(`${plural(r.duplicates, "row")} already in your book ${r.duplicates === 1 ? "was" : "were"} skipped.`);
  if (r.updated) parts.push(`${plural(r.updated, "client")} in your book ${r.updated === 1 ? "was" : "were"} updated.`);
  if (r.skipped) parts.push(`${plural(r.skipped, "more row")} ${r.skipped === 1 ? "was" : "were"} refused by the server.`);
  return parts.join(" ");
}

