import { describe, expect, it } from "vitest";
import { fitsWhatYouSell, productLabels, signalProducts } from "./products";

const s = (productLabel: string | null, topic: string | null = null) => ({ productLabel, topic });

describe("signalProducts", () => {
  it.each([
    [s("Fixed annuity", "annuity"), ["annuity"]],
    [s("MYGA 5-year"), ["annuity"]],
    [s("Retirement income", "reply"), ["annuity"]],
    [s("Term life", "term"), ["general_life"]],
    [s("Whole life", "review"), ["general_life", "iul", "finex"]],
    [s("IUL, Nationwide"), ["iul"]],
    [s("Final expense, Aetna"), ["finex"]],
    [s("Medicare", "medicare"), ["medicare"]],
    [s(null, "annuity_guarantee_end"), ["annuity"]],
    [s(null, "email_reply"), []],
    [s(null, null), []],
  ])("%j", (signal, want) => expect(signalProducts(signal)).toEqual(want));
});

describe("fitsWhatYouSell", () => {
  it.each([
    ["not said yet: everything shows", s("Fixed annuity"), [], true],
    ["final expense only hides annuities", s("Fixed annuity"), ["finex"], false],
    ["final expense only keeps a whole-life review", s("Whole life"), ["finex"], true],
    ["final expense only hides Medicare", s("Medicare"), ["finex"], false],
    ["final expense only hides a term conversion", s("Term life", "term"), ["finex"], false],
    ["annuities keep annuity signals", s("Rate guarantee", "annuity_guarantee_end"), ["annuity"], true],
    ["a signal about no product always shows", s(null, "email_reply"), ["finex"], true],
  ])("%s", (_n, signal, sold, want) => expect(fitsWhatYouSell(signal, sold)).toBe(want));

  it("names the products in their listed order", () => {
    expect(productLabels(["finex", "annuity"])).toBe("Annuities, Final expense");
  });
});
