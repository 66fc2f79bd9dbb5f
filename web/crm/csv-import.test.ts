import { describe, expect, it } from "vitest";
import { parseDate, readContactsCsv } from "./csv-import";

describe("readContactsCsv", () => {
  it("maps the usual headers and cleans each field", () => {
    const p = readContactsCsv(
      "\uFEFFFirst Name,Last_Name,Mobile,E-mail,ST,City,DOB,Notes\n" +
        'Ada,Lane,555 123 4567,Ada@Mail.com,fl,Ocala,4/2/1958,"likes ""calls"""\n',
    );
    expect(p.fileError).toBeNull();
    expect(p.ignoredColumns).toEqual(["notes"]);
    expect(p.rows).toEqual([
      {
        line: 2,
        errors: [],
        client: { firstName: "Ada", lastName: "Lane", phone: "(555) 123-4567", email: "ada@mail.com", state: "FL", city: "Ocala", birthDate: "1958-04-02" },
      },
    ]);
  });

  it.each([
    ["no name", "Name,Phone\n,5551234567\n", "Row 2: there is no name."],
    ["short phone", "Name,Phone\nAda Lane,555123\n", 'Row 2: the phone "555123" does not have 10 digits.'],
    ["bad email", "Name,Email\nAda Lane,ada@\n", 'Row 2: the email "ada@" is not an address.'],
    ["bad state", "Name,State\nAda Lane,Puerto Rico\n", 'Row 2: "PUERTO RICO" is not a US state.'],
    ["bad date", "Name,DOB\nAda Lane,2/30/1960\n", 'Row 2: the birth date "2/30/1960" is not a date.'],
  ])("%s", (_n, csv, error) => {
    expect(readContactsCsv(csv).rows[0].errors).toEqual([error]);
  });

  it("splits a full name and numbers rows by their line in the file, skipping blank lines", () => {
    const p = readContactsCsv("Name,Phone\nAda Mae Lane,5551234567\n\nBo,bad\n");
    expect(p.rows.map((r) => [r.line, r.client.firstName, r.client.lastName, r.errors.length])).toEqual([
      [2, "Ada", "Mae Lane", 0],
      [3, "Bo", "", 1],
    ]);
  });

  it("turns a placeholder email into nothing rather than an error", () => {
    const r = readContactsCsv("Name,Email\nAda Lane,none@none.com\n").rows[0];
    expect(r.errors).toEqual([]);
    expect(r.client.email).toBeUndefined();
  });

  it.each([
    ["no name column", "Phone,Email\n5551234567,a@b.co\n", "The file needs a name column (First name, Last name or Name)."],
    ["only a header", "Name,Phone\n", "The file has no rows."],
    ["empty file", "", "The file needs a name column (First name, Last name or Name)."],
    ["too many rows", "Name\n" + "Ada\n".repeat(5001), "The file has 5,001 rows. Import at most 5,000 at a time."],
  ])("refuses a file with %s", (_n, csv, error) => {
    const p = readContactsCsv(csv);
    expect(p.fileError).toBe(error);
    expect(p.rows).toEqual([]);
  });
});

describe("parseDate", () => {
  it.each([
    ["1958-04-02", "1958-04-02"],
    ["4/2/1958", "1958-04-02"],
    ["1958-02-29", null],
    ["02-04-1958", null],
  ])("%j", (raw, want) => expect(parseDate(raw)).toBe(want));
});
