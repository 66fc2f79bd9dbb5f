import { describe, expect, it } from "vitest";
import { amountsIn, summarize } from "./summarize";
import type { TranscriptLine } from "./types";

let n = 0;
const them = (text: string, final = true): TranscriptLine => ({ id: n++, side: "them", text, final, atMs: n * 1000 });
const you = (text: string): TranscriptLine => ({ id: n++, side: "you", text, final: true, atMs: n * 1000 });

describe("summarize", () => {
  const cases: {
    name: string;
    lines: TranscriptLine[];
    client?: string;
    facts: [string, string][];
    summary: string;
    notes: string[];
  }[] = [
    {
      name: "nothing said about money",
      lines: [you("How are you today?"), them("Fine, thanks.")],
      client: "Rosa Diaz",
      facts: [],
      summary: "Talked with Rosa Diaz. No money or timing details came up.",
      notes: [],
    },
    {
      name: "accounts, a spelled-out amount and the last account named",
      lines: [them("I have a small pension and a 401(k)."), them("There's about two hundred fifty thousand in it.")],
      client: "Rosa",
      facts: [
        ["account_types", "Pension, 401(k)"],
        ["retirement_savings", "$250,000 (401(k))"],
      ],
      summary: "Talked with Rosa about their Pension and 401(k). Amounts they gave: $250,000 (401(k)).",
      notes: ["- Accounts: Pension, 401(k)", "- Amounts: $250,000 (401(k))"],
    },
    {
      name: "figures with k, grand, million and separators; a monthly amount",
      lines: [
        them("My IRA has 80k. The brokerage has maybe 1.5 million."),
        them("We get $3,200 a month from social security."),
        them("Oh and 20 grand in savings."),
      ],
      facts: [
        ["account_types", "IRA, Brokerage, Savings"],
        ["retirement_savings", "$80,000 (IRA)"],
        ["retirement_savings", "$1,500,000 (Brokerage)"],
        ["monthly_income", "$3,200 a month"],
        ["retirement_savings", "$20,000 (Savings)"],
      ],
      summary:
        "Talked with the client about their IRA, Brokerage and Savings. Amounts they gave: $80,000 (IRA), $1,500,000 (Brokerage), $3,200 a month, $20,000 (Savings).",
      notes: [
        "- Accounts: IRA, Brokerage, Savings",
        "- Amounts: $80,000 (IRA), $1,500,000 (Brokerage), $3,200 a month, $20,000 (Savings)",
      ],
    },
    {
      name: "an income need per month, retiring next year, an advisor; retired is not retiring",
      lines: [
        them("My husband retired in May."),
        them("I want to retire next year."),
        them("We need about $5,000 a month to live on."),
        them("Our planner handles the CD."),
      ],
      facts: [
        ["account_types", "CD"],
        ["income_need", "$5,000 a month"],
        ["retirement_timing", "next year"],
        ["current_advisor", "Has an advisor today"],
      ],
      summary: "Talked with the client about their CD. Amounts they gave: $5,000 a month.",
      notes: ["- Accounts: CD", "- Amounts: $5,000 a month", "- Retirement timing: next year", "- Has an advisor today"],
    },
    {
      name: "timing alone; duplicates kept once; drafts ignored",
      lines: [
        them("I'm retiring in 2 years."),
        them("I'm retiring in 2 years."),
        them("My annuity pays 900 thousand", false),
      ],
      facts: [["retirement_timing", "in 2 years"]],
      summary: "Talked with the client.",
      notes: ["- Retirement timing: in 2 years"],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const s = summarize({ lines: c.lines, client: c.client, noteLines: ["Recording notice given at 9:05 AM (TX).", ""] });
      expect(s.facts.map((f) => [f.key, f.value])).toEqual(c.facts);
      expect(s.summary).toBe(c.summary);
      expect(s.notes.split("\n")).toEqual(["Recording notice given at 9:05 AM (TX).", ...c.notes]);
    });
  }

  it("does not read account names as amounts", () => {
    expect(amountsIn("My 401k and my 403(b) and 401 k")).toEqual([]);
    expect(amountsIn("about $1,200 and 300,000 and 75 thousand and a million")).toEqual([
      "$1,200",
      "$300,000",
      "$75,000",
      "$1,000,000",
    ]);
  });
});
