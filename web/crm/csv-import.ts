// Reading a contacts file: CSV parsed by papaparse, columns found by their usual header names,
// and each row checked with a plain error that names the row and what is wrong.
import Papa from "papaparse";
import type { NewClient } from "./types";
import { checkEmail, DONT_KNOW, formatPhone, STATES } from "./wizard";

export const MAX_IMPORT_ROWS = 5000;
export const MAX_IMPORT_BYTES = 4 * 1024 * 1024;

type Field = keyof NewClient | "name";

const HEADERS: Record<string, Field> = {
  "first name": "firstName", first: "firstName", firstname: "firstName", "given name": "firstName",
  "last name": "lastName", last: "lastName", lastname: "lastName", surname: "lastName", "family name": "lastName",
  name: "name", "full name": "name", client: "name", contact: "name",
  phone: "phone", "phone number": "phone", mobile: "phone", cell: "phone", telephone: "phone",
  email: "email", "e-mail": "email", "email address": "email",
  state: "state", st: "state",
  city: "city", town: "city",
  "birth date": "birthDate", birthdate: "birthDate", dob: "birthDate", "date of birth": "birthDate",
  policy: "policy", product: "product",
};

export interface ImportRow {
  /** The row's line in the file (the header is line 1). */
  line: number;
  client: NewClient;
  errors: string[];
}

export interface ImportPreview {
  rows: ImportRow[];
  /** A problem with the whole file; no rows are usable then. */
  fileError: string | null;
  ignoredColumns: string[];
}

function normHeader(h: string): string {
  return h.trim().toLowerCase().replace(/[_]+/g, " ").replace(/\s+/g, " ");
}

/** A date as YYYY-MM-DD from "1958-04-02" or "4/2/1958"; null when it is neither. */
export function parseDate(raw: string): string | null {
  const t = raw.trim();
  let y: number, m: number, d: number;
  let match = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  if (match) [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  else if ((match = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t))) [m, d, y] = [Number(match[1]), Number(match[2]), Number(match[3])];
  else return null;
  const date = new Date(Date.UTC(y, m - 1, d));
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d) return null;
  return date.toISOString().slice(0, 10);
}

export function readContactsCsv(text: string): ImportPreview {
  const empty = (fileError: string): ImportPreview => ({ rows: [], fileError, ignoredColumns: [] });
  if (text.length > MAX_IMPORT_BYTES) return empty("The file is larger than 4 MB. Split it and import each part.");
  const parsed = Papa.parse<Record<string, string>>(text.replace(/^\uFEFF/, ""), {
    header: true,
    skipEmptyLines: "greedy",
    transformHeader: normHeader,
  });
  const headers = parsed.meta.fields ?? [];
  const map = new Map<string, Field>();
  const ignored: string[] = [];
  for (const h of headers) {
    const f = HEADERS[h];
    if (f && ![...map.values()].includes(f)) map.set(h, f);
    else if (h) ignored.push(h);
  }
  const fields = new Set(map.values());
  if (!fields.has("firstName") && !fields.has("lastName") && !fields.has("name"))
    return empty("The file needs a name column (First name, Last name or Name).");
  if (parsed.data.length === 0) return empty("The file has no rows.");
  if (parsed.data.length > MAX_IMPORT_ROWS) return empty(`The file has ${parsed.data.length.toLocaleString("en-US")} rows. Import at most 5,000 at a time.`);

  const rows = parsed.data.map((raw, i): ImportRow => {
    const line = i + 2;
    const get = (f: Field) => {
      for (const [h, field] of map) if (field === f) return (raw[h] ?? "").trim();
      return "";
    };
    const errors: string[] = [];
    let firstName = get("firstName");
    let lastName = get("lastName");
    const full = get("name");
    if (!firstName && !lastName && full) {
      const parts = full.split(/\s+/);
      firstName = parts[0];
      lastName = parts.slice(1).join(" ");
    }
    if (!firstName && !lastName) errors.push(`Row ${line}: there is no name.`);
    const client: NewClient = { firstName, lastName };
    const phone = get("phone");
    if (phone) {
      const p = formatPhone(phone);
      if (p) client.phone = p;
      else errors.push(`Row ${line}: the phone "${phone}" does not have 10 digits.`);
    }
    const email = get("email");
    if (email) {
      const r = checkEmail(email);
      if ("error" in r) errors.push(`Row ${line}: the email "${email}" is not an address.`);
      else if (r.value !== DONT_KNOW) client.email = r.value;
    }
    const state = get("state").toUpperCase();
    if (state) {
      if ((STATES as readonly string[]).includes(state)) client.state = state;
      else errors.push(`Row ${line}: "${state}" is not a US state.`);
    }
    const birth = get("birthDate");
    if (birth) {
      const d = parseDate(birth);
      if (d) client.birthDate = d;
      else errors.push(`Row ${line}: the birth date "${birth}" is not a date.`);
    }
    for (const f of ["city", "policy", "product"] as const) {
      const v = get(f);
      if (v) client[f] = v.slice(0, 200);
    }
    for (const e of parsed.errors) if (e.row === i && e.type !== "Delimiter") errors.push(`Row ${line}: ${e.message}.`);
    return { line, client, errors };
  });
  return { rows, fileError: null, ignoredColumns: ignored };
}
