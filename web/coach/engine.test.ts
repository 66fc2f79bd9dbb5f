// The engine's building blocks, each as one table of cases.
import { describe, expect, test } from "vitest";
import { CallTypeDetector } from "./calltype";
import { compileCues } from "./cues";
import { detectMoney } from "./money";
import { DEFAULT_POLICY, resolvePolicy } from "./policy";
import { removePhonePrompts, rewriteSpoken } from "./prepare";
import { isSpanish, readSpanish } from "./spanish";
import { finishSentence, forms, isFinished, matches, normalize, patternVariants, secondForm } from "./text";

describe("normalize and matches", () => {
  test.each([
    ["I'm driving RIGHT now!", "im driving right now"],
    ["we\u2019re   retired -- mostly", "were retired mostly"],
    ["401(k) & IRA", "401 k ira"],
    ["¿Tiene una pensión?", "tiene una pensión"],
    ["  ", ""],
  ])("normalize(%j) = %j", (text, want) => expect(normalize(text)).toBe(want));

  test.each([
    ["my cd comes due", "my cd", true],
    ["my cds", "my cd", false],
    ["i am driving", "i driving", false],
    ["anything", "", false],
    ["my pension", "my pension", true],
  ])("matches(%j, %j) = %s", (text, phrase, want) => expect(matches(text, phrase)).toBe(want));

  test.each([
    ["im driving", ["im driving", "i am driving"]],
    ["i am open", ["i am open", "im open"]],
    ["we are retired", ["we are retired"]],
    ["were retired", ["were retired", "we are retired"]],
    ["i have a plan and i have", ["i have a plan and i have", "ive a plan and i have"]],
  ])("patternVariants(%j)", (p, want) => expect(patternVariants(p)).toEqual(want));

  test.each([
    ["were retired now", "we are retired now"],
    ["yeah were doing fine", "yeah we are doing fine"],
    ["they were retired", null],
    ["were you there", null],
  ])("secondForm(%j)", (n, want) => expect(secondForm(n)).toBe(want));

  test("we're reads as we are", () => expect(forms("We're paid off.").norm).toBe("we are paid off"));

  test.each([
    ["Done.", true],
    ["Really?", true],
    ['He said "stop."', true],
    ["(ok!)", true],
    ["not yet", false],
    ["trailing,", false],
  ])("isFinished(%j) = %s", (t, want) => expect(isFinished(t)).toBe(want));

  test("a final utterance gets a full stop", () => {
    expect(finishSentence("my pension")).toBe("my pension.");
    expect(finishSentence("my pension?")).toBe("my pension?");
  });
});

describe("compileCues problems", () => {
  const ok = { id: "x-ok", patterns: ["some phrase"], coach_line: "Say it." };
  test.each([
    ["not a list", { cards: 1 }, ["the cue list must be a JSON list"], []],
    ["not an object", [5], ["card 1: not an object"], []],
    ["missing id", [{ patterns: ["a b"], coach_line: "x" }], ["card 1: missing id"], []],
    ["duplicate id", [ok, { ...ok, coach_line: "Other." }], ["card 2 (x-ok): duplicate id, first one kept"], ["x-ok"]],
    ["bad lane", [{ ...ok, lane: "both-ish" }], ['card 1 (x-ok): lane must be "setting", "selling" or "both"'], []],
    ["missing patterns", [{ ...ok, patterns: [] }], ["card 1 (x-ok): missing patterns"], []],
    ["missing coach_line", [{ ...ok, coach_line: "  " }], ["card 1 (x-ok): missing coach_line"], []],
    ["empty pattern dropped", [{ ...ok, patterns: ["?!", "some phrase"] }], ['card 1 (x-ok): pattern "?!" is empty after normalising'], ["x-ok"]],
    ["only empty patterns", [{ ...ok, patterns: ["..."] }], ['card 1 (x-ok): pattern "..." is empty after normalising'], []],
    ["bad cooldown", [{ ...ok, cooldown_s: -3 }], ["card 1 (x-ok): cooldown_s must be a number, 0 or more"], ["x-ok"]],
    ["bad capture", [{ ...ok, capture: "all" }], ['card 1 (x-ok): capture must be "words" or "fact"'], ["x-ok"]],
    ["bad exempt", [{ ...ok, exempt: "yes" }], ["card 1 (x-ok): exempt must be true or false"], ["x-ok"]],
    ["bad booking ask", [{ ...ok, booking_ask: { money: 0 } }], ["card 1 (x-ok): booking_ask must be {money?, agree?} with whole ranks from 1"], ["x-ok"]],
    ["bad excluded types", [{ ...ok, excluded_types: "life_setting" }], ["card 1 (x-ok): excluded_types must be a list of call types"], ["x-ok"]],
    ["bad quiet phase", [{ ...ok, quiet_phases: ["lunch"] }], ['card 1 (x-ok): quiet_phases must list "rapport", "paperwork" or "voicemail"'], ["x-ok"]],
    ["bad spouse flag", [{ ...ok, assumes_spouse: 1 }], ["card 1 (x-ok): assumes_spouse must be true or false"], ["x-ok"]],
    ["bad age", [{ ...ok, min_age: 7.5 }], ["card 1 (x-ok): min_age must be a whole number of years"], ["x-ok"]],
  ])("%s", (_, list, problems, ids) => {
    const r = compileCues(list);
    expect(r.problems).toEqual(problems);
    expect(r.cards.map((c) => c.id)).toEqual(ids);
  });

  test("a good card is normalised with its defaults", () => {
    const [c] = compileCues([{ id: " y-1 ", patterns: ["I'm driving", 7], coach_line: " Ask. ", corpus_ids: ["a", 3] }]).cards;
    expect(c).toEqual({
      id: "y-1", lane: "both", track: "client", stage: null, patterns: ["im driving", "i am driving"], coach_line: "Ask.", cooldown_s: 0,
      capture: null, card_version: null, corpus_ids: ["a"],
    });
  });

  test("role fields are carried onto the card", () => {
    const [c] = compileCues([
      { ...ok, exempt: true, booking_ask: { money: 2, agree: 1 }, excluded_types: ["life_setting"], quiet_phases: ["rapport"], assumes_spouse: true, min_age: 75 },
    ]).cards;
    expect([c.exempt, c.bookingAsk, c.excludedTypes, c.quietPhases, c.assumesSpouse, c.minAge]).toEqual([true, { money: 2, agree: 1 }, ["life_setting"], ["rapport"], true, 75]);
  });
});

describe("policy", () => {
  test.each([
    [{}, {}],
    [{ source: "oneTrack" }, { source: "oneTrack", speakerFree: true }],
    [{ source: "twoTrack" }, { source: "twoTrack", speakerFree: false }],
    [{ source: "oneTrack", speakerFree: false }, { source: "oneTrack", speakerFree: false }],
    [{ lane: "selling", maxLinesPerWindow: undefined }, { lane: "selling" }],
    [{ callLanguage: "fr" }, { callLanguage: "both" }],
  ])("resolvePolicy(%j)", (opts, changed) => {
    expect(resolvePolicy(opts as never)).toEqual({ ...DEFAULT_POLICY, ...changed });
  });
});

describe("Spanish", () => {
  test.each([
    ["Tengo una pensión pequeña.", true],
    ["Mi esposa se encarga.", true],
    ["No hablo inglés.", true],
    ["Estoy jubilado.", true],
    ["Gracias.", true],
    ["I have a small pension.", false],
    ["I'd like soy milk with that.", false],
    ["Yo, what's up with the plan?", false],
    ["I work at the hospital in La Jolla.", false],
    // short Spanish sentences with one everyday Spanish word
    ["Pero pensé que era sobre la casa.", true],
    ["¿Ustedes trabajan con el seguro social?", true],
    ["Quiero trabajar dos años más.", true],
    ["Todo el dinero está en la casa.", true],
    ["Los ahorros los tiene mi esposo.", true],
    ["Creo que sí.", true],
    ["Entonces, ¿qué hacemos con eso?", true],
    ["¿Y si no me muero?", true],
    ["Eso lo veo después con mi hija.", true],
    // English sentences with words both languages use, and Spanish names
    ["No, me and my wife are fine.", false],
    ["I went solo after the divorce.", false],
    ["That was a different era for us.", false],
    ["We live out by Casa Grande.", false],
    ["We had dinner at La Casa del Sol.", false],
    ["I'm Maria de la Cruz from El Paso.", false],
    ["I got nada saved for retirement.", false],
    ["We moved to Las Vegas in 2010.", false],
    ["My son works in Los Angeles.", false],
    ["Me too, a little.", false],
    ["No, I said it's a con.", false],
    ["Si, like the note?", false],
    ["We played dice last night.", false],
  ])("isSpanish(%j) = %s", (s, want) => expect(isSpanish(s)).toBe(want));

  test("Spanish sentences are rewritten to the English key words", () => {
    const r = readSpanish("I see. ¿Mi hija? Tengo un cuatro cero uno k y mi pensión.");
    expect(r.spanish).toEqual([false, true, true]);
    expect(r.text).toBe("I see. my daughter? tengo un 401k y my pension.");
  });

  // one pass, longest key phrase first at each word; what a rewrite leaves is not read again
  test.each([
    ["Mi hija decide eso.", "my daughter decide eso."],
    ["Tengo que preguntarle a mi hijo.", "tengo que preguntarle a my son."],
    ["Eso lo deciden mis hijos y mis nietos.", "eso lo deciden my kids y my grandkids."],
    ["Tengo que hablar con mi esposa.", "tengo que talk to my wife."],
    ["Quiero consultarlo con mi hija.", "quiero run it by my daughter."],
    ["Pero mi asesor financiero lo maneja.", "pero my financial advisor lo maneja."],
    ["Hija, hija, ven acá.", "daughter daughter ven acá."],
    ["Trabajo en el banco.", "i work at el banco."],
    // the recogniser drops the accent of "trabajó": after a person the job is theirs
    ["Mi esposo trabajo en la ciudad.", "my husband works at la ciudad."],
    ["Pero él trabajo en el condado.", "pero él works at el condado."],
  ])("readSpanish(%j)", (s, want) => expect(readSpanish(s).text).toBe(want));
});

describe("text preparation", () => {
  test.each([
    ["Press 1 for billing. I have a pension.", "I have a pension.", true],
    ["This call may be recorded for quality assurance.", "", true],
    ["Para español, oprima el dos.", "", true],
    ["I pressed the issue with my advisor.", "I pressed the issue with my advisor.", false],
  ])("removePhonePrompts(%j)", (t, text, removed) => expect(removePhonePrompts(t)).toEqual({ text, removed }));

  test.each([
    ["I have a four oh one k.", "I have a 401k."],
    ["my 401 (k) and 403(b)", "my 401k and 403b"],
    ["a four zero three b", "a 403b"],
    ["the four fifty seven plan", "the 457 plan"],
    ["my I.R.A. and rough IRA", "my IRA and Roth IRA"],
    ["the T.S.P.", "the TSP"],
    ["I'm 5'10\" tall.", "I'm 5 foot 10 tall."],
  ])("rewriteSpoken(%j)", (t, want) => expect(rewriteSpoken(t)).toBe(want));
});

describe("money detector", () => {
  test.each([
    ["i have my 401k and my pension", ["workplace", "check"], "fm-current-401k-only"],
    ["my pension and my 401k", ["workplace", "check"], "fm-current-401k-only"],
    ["my old 401k from my old job", ["old-plan"], "fm-old-401k-story"],
    ["we have a cd and some money in savings", ["cd", "cash"], "fm-cd"],
    ["my tsp", ["gov-plan"], "fm-tsp-403b"],
    ["my advisor at edward jones handles it", ["managed"], "wavv-who-reviews-it"],
  ])("%j", (norm, kinds, firstCard) => {
    const m = detectMoney(norm, true);
    expect(m.map((x) => x.kind)).toEqual(kinds);
    expect(m[0].cards[0]).toBe(firstCard);
    expect(m.every((x) => x.cards.at(-1) === "fm-my-money-where")).toBe(true);
  });

  test.each([
    ["my neighbor keeps talking about his 401k", false],
    ["they did away with the pension before i got there", false],
    ["she has an ira from her old job", false],
    ["they pay me a pension every month", true],
    ["my brother bought an annuity", false],
    ["edward jones has an office near the mall", false],
    ["i rolled it into an ira", true],
    // an annuity is the client's only when they say they hold it, not when they have heard of one
    ["ive heard of annuities but i dont know much", false],
    ["i have a question about annuities", false],
    ["i dont know what an annuity is", false],
    ["my friends annuity pays him every month", false],
    ["i think my sister has an annuity", false],
    ["i got a call about annuities last week", false],
    ["i have an annuity with allianz", true],
    ["we bought an annuity in 2015", true],
    ["my annuity renews next year", true],
    ["ive got most of it in an annuity", true],
    ["the annuity we bought pays me", true],
    ["my advisor put me in an annuity", true],
    ["tengo an annuity con el banco", true],
    // Spanish says the person in the verb or in su/mi (read after the rewrite)
    ["tengo un 401k del old job", true],
    ["todo está en my 401k", true],
    ["my husband tiene una pension del condado", false],
    ["su 401k es de ella", false],
  ])("own money: %j", (norm, own) => expect(detectMoney(norm, true)[0].own).toBe(own));

  test.each([
    // a benefit check is money; a paycheck is not
    ["my check pays the mortgage", []],
    ["my paycheck covers the bills", []],
    ["the check came late this month", []],
    ["my social security check pays the mortgage", ["check"]],
    ["my retirement check comes on the third", ["check"]],
    ["the check from social security is all we have", ["check"]],
    ["i get ssdi since my back surgery", ["check"]],
    ["my pension check and my 401k", ["workplace", "check"]],
  ])("benefit checks: %j", (norm, kinds) => expect(detectMoney(norm, true).map((m) => m.kind)).toEqual(kinds));
});

describe("call-type detector", () => {
  test.each([
    ["setter", [["im calling about the mortgage protection you requested", 20]], "mortgage_protection", true],
    ["setter", [["this is about your annual review of your policy", 20]], "annual_review", true],
    ["setter", [["hello", 10]], "life_setting", false],
    ["setter", [["final expense and burial", 20]], "life_setting", true],
    ["advisor", [["final expense and burial", 20]], "advisor_call", false],
    ["any", [["the retirement review you set this call up for", 20]], "advisor_call", true],
    ["setter", [["hello", 5], ["annual review", 160]], "life_setting", true],
  ] as const)("role %s, %j -> %s", (role, inputs, type, decided) => {
    const d = new CallTypeDetector(role, true, true);
    inputs.forEach(([t, s], i) => d.feed(t, String(i), s, true));
    expect(d.type).toBe(type);
    expect(d.decided).toBe(decided);
  });

  test.each([
    ["i dont like annuities", null],
    ["we have two iras and some cds", null],
    ["my husband had two pensions", null],
    ["hello how are you today", "rapport"],
  ])("an account word, singular or plural, ends the opening: %j", (norm, phase) => {
    const d = new CallTypeDetector("advisor", true, false);
    d.feed(norm, "1", 10, true);
    expect(d.phaseAt(10)).toBe(phase);
  });

  test("phases", () => {
    const d = new CallTypeDetector("setter", true, false);
    expect(d.phaseAt(3)).toBe("rapport");
    d.feed("please leave a message after the tone", "1", 10, false);
    expect([d.phaseAt(54), d.phaseAt(55)]).toEqual(["voicemail", null]);
    d.feed("and your date of birth", "2", 30, false);
    expect([d.phaseAt(104), d.phaseAt(105)]).toEqual(["paperwork", null]);
  });

  test("a reassurance about the application is not an application question", () => {
    const d = new CallTypeDetector("setter", true, false);
    d.feed("calling about the form you filled out", "1", 5, false);
    d.feed("no, nobody will ask you for your social security number on these calls", "2", 40, false);
    expect(d.phaseAt(41)).toBe(null);
    d.feed("okay and what is your social security number", "3", 60, false);
    expect(d.phaseAt(61)).toBe("paperwork");
  });
});
