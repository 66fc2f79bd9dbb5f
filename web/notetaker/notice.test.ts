import { describe, expect, it } from "vitest";
import { clientState, consentLine, noticeRule } from "./notice";
import { clockTime } from "./text";

describe("the recording notice", () => {
  const cases: { name: string; state?: string; server?: boolean; spoken: boolean; code: string | null; line: string | null }[] = [
    { name: "Florida by code", state: "FL", spoken: true, code: "FL", line: "Florida requires everyone on the call to agree to recording." },
    { name: "Florida by name", state: "florida", spoken: true, code: "FL", line: "Florida requires everyone on the call to agree to recording." },
    { name: "Texas", state: "TX", spoken: false, code: "TX", line: null },
    { name: "Texas, but the server requires it", state: "tx", server: true, spoken: true, code: "TX", line: null },
    { name: "unknown state", spoken: true, code: null, line: null },
    { name: "a state name that is not listed counts as unknown", state: "Texas", spoken: true, code: null, line: null },
    { name: "Washington", state: "WA", spoken: true, code: "WA", line: "Washington requires everyone on the call to agree to recording." },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const facts = c.state === undefined ? [{ label: "Age", value: "61" }] : [{ label: "State", value: c.state }];
      expect(noticeRule(facts, c.server ?? false)).toEqual({ spoken: c.spoken, state: c.code, stateLine: c.line });
    });
  }

  it("keeps a consent line with the time and the state when known", () => {
    const at = new Date(2026, 11, 14, 14, 7);
    expect(consentLine(at, "FL", true)).toBe("Recording notice said out loud at 2:07 PM (FL).");
    expect(consentLine(at, null, false)).toBe("Recording notice given at 2:07 PM.");
    expect(clockTime(new Date(2026, 0, 1, 0, 5))).toBe("12:05 AM");
    expect(clockTime(new Date(2026, 0, 1, 12, 0))).toBe("12:00 PM");
    expect(clientState(null)).toBeNull();
  });
});
