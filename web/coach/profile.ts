// The client profile engine: keeps what the client said about work, life stage, money, helper and
// household, and picks at most one question line at the right moment. All numbers, words and lines
// live in profileConfig so the same call always gives the same lines.
import { CAREER_LINES, CAREERS, OTHER_CAREER, SPANISH_PLACES, type Career } from "./data/careers";
import { FULL_VIEW_ROLES } from "./datarule";
import { detectMoney } from "./money";
import { matches, normalize, wordIndexOf, words } from "./text";

export type Topic = "work_plan" | "money_where" | "helper" | "timeline" | "booking" | "income_sources" | "gap" | "taxes";
export type Step = "not_started" | "asked" | "answered" | "done";
export type View = "setter" | "full";

const P = (xs: string[]) => xs.map(normalize);

export const profileConfig = {
  topicOrder: ["work_plan", "money_where", "helper", "timeline", "booking", "income_sources", "gap", "taxes"] as Topic[],
  roleTopics: {
    setter: ["work_plan", "money_where", "helper", "timeline", "booking"] as Topic[],
    full: ["work_plan", "money_where", "helper", "timeline", "income_sources", "gap", "taxes"] as Topic[],
  },
  baseWeights: { work_plan: 45, money_where: 40, helper: 20, timeline: 15, booking: 10, income_sources: 35, gap: 25, taxes: 20 } as Record<Topic, number>,
  bookingWhenMoney: 60,
  careerBoost: 20,
  justSaid: 15,
  justSaidWindowS: 20,
  repeatSameLine: -100,
  repeatSameTopic: -15,
  repeatWindowS: 120,
  minScore: 1,
  holdAfterAskS: 20,
  gate: { freshS: 20, minWords: 6, bookingMoneyCardS: 120, noMoneyS: 180, healthBackSentences: 2, atWorkBackSentences: 2, otherJobAskedS: 30, minGapS: 30 },
  career: { answerWindowS: 10, answerMaxWords: 8, openAnswerSentences: 2, confirmWindowS: 10, negationWords: 8, planDeferS: 15, planDeferGapS: 4 },
  quietAfterBooking: true,
  boostTopics: { pension: ["money_where", "timeline"] as Topic[], other: ["money_where"] as Topic[] },
  lines: {
    work_plan: "Ask what they do for work.",
    work_plan_retired: "Ask what they retired from.",
    money_where: "Ask where the retirement money sits today.",
    money_where_work: "Ask if there is a retirement plan through work.",
    helper: "Ask who helps them with that money.",
    timeline: "Ask when they plan to stop working.",
    booking: "Would 10 minutes with our specialist to look at that help?",
    income_sources: "What income comes in each month once you stop working?",
    gap: "How much is left over after the bills each month?",
    taxes: "Do you know how each of those gets taxed?",
  },
  facts: {
    record: "Record shows {label}. Ask about {plans}.",
    said: "Client said {label}. Ask about {plans}.",
    age: "Owner age {age}. Close to retirement.",
    defaultPlans: "a plan at work",
  },
  careers: CAREERS,
  other: OTHER_CAREER,
  careerLines: CAREER_LINES,
  refinable: ["government", "union", "construction", "hospital", "office", "corporate", "manager", "self_employed", "retired_from", "former_employer"],
  words: {
    anchors: P(["i'm a", "i am a", "i'm an", "i am an", "i work at", "i work for", "i work in", "i work as", "i drive", "i teach", "i worked at", "i worked for", "i'm with", "i retired from", "i used to work", "i do", "i'm in", "soy", "trabajo en", "trabajo para", "trabajo de"]),
    weakAnchors: P(["i'm in", "i do"]),
    relatives: P(["my husband", "my wife", "my son", "my daughter", "my brother", "my sister", "my dad", "my mom", "my father", "my mother", "my spouse", "my partner", "mi esposo", "mi esposa", "mi hijo", "mi hija"]),
    spouses: P(["my husband", "my wife", "my spouse", "mi esposo", "mi esposa"]),
    negation: P(["not", "never", "no", "dont", "didnt", "wasnt", "isnt", "wish", "want to be", "wanted to be", "used to want"]),
    workQuestion: P(["what do you do", "where do you work", "what kind of work", "are you working", "are you still working", "what line of work", "who do you work for", "what did you do", "what did you retire from"]),
    openWorkQuestion: P(["what do you do", "tell me about your work", "what kind of work"]),
    confirmQuestion: /\byou(re| are) (a|an|with|at) ([a-z ]+?)(,)? (right|correct|is that right)\b/,
    yes: P(["yes", "yeah", "yep", "correct", "thats right", "right", "uh huh", "si"]),
    correction: P(["actually", "not anymore", "i mean", "well now"]),
    retired: P(["im retired", "i am retired", "i retired", "we are retired", "already retired", "estoy jubilado", "estoy jubilada"]),
    near: P(["retire next year", "retiring next year", "retire soon", "retiring soon", "few more years", "couple more years", "close to retirement", "about to retire"]),
    working: P(["still working", "i work full time", "i work part time", "im working"]),
    helperAdvisor: P(["my advisor", "financial advisor", "my broker", "my planner", "edward jones", "our advisor"]),
    helperFamily: P(["my son handles", "my daughter handles", "my son helps", "my daughter helps", "my kids handle", "my husband handles", "my wife handles"]),
    helperSelf: P(["i do it myself", "i manage it myself", "i handle it myself", "on my own", "i pick my own"]),
    widowed: P(["widow", "widowed", "widower", "my husband passed", "my wife passed", "since he passed", "since she passed"]),
    couple: P(["my wife", "my husband", "my spouse", "we both"]),
    single: P(["just me", "i live alone", "im single", "never married", "divorced"]),
    noMoney: P(["no money", "nothing saved", "no savings", "paycheck to paycheck", "dont have any money"]),
    notWorking: P(["not working", "unemployed", "on disability", "laid off", "lost my job", "between jobs"]),
    union: P(["union", "local"]),
    dropRecord: P(["i rent", "we rent", "im renting", "im his wife", "im her husband", "im the wife", "wrong person", "wrong number", "you have the wrong"]),
    brushOff: P(["no time", "not interested", "call me back later", "call back later", "im busy", "im at work", "stop calling", "not a good time"]),
    agentJob: P(["carriers", "my license", "licensed", "my leads", "appointed with", "my office", "my manager"]),
    offWords: P(["medications", "medication", "height", "weight", "how tall", "weigh", "beneficiary", "routing number", "premium", "premiums", "quote"]),
    atWork: P(["im at work", "at work right now", "on my break", "on the clock", "on shift"]),
    money: P(["money", "retirement", "retire", "401k", "ira", "pension", "savings", "inheritance", "kids get"]),
    askTopics: {
      work_plan: P(["what do you do", "where do you work", "what did you retire from", "what kind of work"]),
      money_where: P(["where is your", "where does your", "retirement plan", "401k", "where the money", "any savings", "set aside"]),
      helper: P(["who helps you", "anyone help you", "do you have an advisor", "who manages"]),
      timeline: P(["when do you plan to", "how much longer", "how many more years", "when are you retiring", "when will you retire"]),
      booking: P(["10 minutes with", "ten minutes with", "our specialist", "set up a time", "book a time"]),
      income_sources: P(["what income", "income comes in", "each month once"]),
      gap: P(["left over", "after the bills"]),
      taxes: P(["taxed", "taxes on"]),
    } as Record<Topic, string[]>,
  },
  spanish: {
    lines: {
      "Ask what they do for work.": "Pregunte a qué se dedica.",
      "Ask what they retired from.": "Pregunte de qué se jubiló.",
      "Ask where the retirement money sits today.": "Pregunte dónde tiene hoy el dinero del retiro.",
      "Ask if there is a retirement plan through work.": "Pregunte si tiene un plan de retiro en el trabajo.",
      "Ask who helps them with that money.": "Pregunte quién le ayuda con ese dinero.",
      "Ask when they plan to stop working.": "Pregunte cuándo piensa dejar de trabajar.",
      "Would 10 minutes with our specialist to look at that help?": "¿Le ayudarían 10 minutos con nuestro especialista para revisarlo?",
      "How many more years do you plan to work there?": "¿Cuántos años más piensa trabajar ahí?",
      "Do you have a TSP or pension through the job?": "¿Tiene un TSP o una pensión por el trabajo?",
      "Did you serve 20 years, or get out before that?": "¿Sirvió 20 años, o salió antes?",
      "Is there a pension or deferred comp through the state?": "¿Tiene pensión o compensación diferida por el estado?",
      "Is there a union pension or annuity fund?": "¿Tiene pensión del sindicato o un fondo de anualidad?",
      "Did you leave a 401k or pension at that old job?": "¿Dejó un 401k o una pensión en ese trabajo anterior?",
      "Is there a plan left from your last job?": "¿Le quedó un plan de su último trabajo?",
      "Did anything come with you from that job, a pension or a 401k?": "¿Le quedó algo de ese trabajo, una pensión o un 401k?",
      "Have you set anything up for yourself, like an IRA?": "¿Ha abierto algo para usted, como una IRA?",
    } as Record<string, string>,
    patterns: [["Is there a retirement plan through the {place}?", "¿Tiene un plan de retiro por {place}?"]] as [string, string][],
    places: SPANISH_PLACES,
  },
};

export type ProfileConfig = typeof profileConfig;

/** The configuration is complete enough to run the engine. */
export function profileReady(cfg: ProfileConfig = profileConfig): boolean {
  try {
    if (!cfg.topicOrder?.length || !cfg.roleTopics?.setter?.length || !cfg.roleTopics?.full?.length) return false;
    const lines = cfg.lines as Record<string, string>;
    for (const t of cfg.topicOrder) if (!lines[t] || typeof cfg.baseWeights[t] !== "number") return false;
    return Array.isArray(cfg.careers) && cfg.careers.length > 0;
  } catch {
    return false;
  }
}

export const PROFILE_ENGINE_DEFAULT = true;

const careerKw = profileConfig.careers.flatMap((c) => c.keywords.map((k) => ({ kw: normalize(k), career: c }))).sort((a, b) => b.kw.length - a.kw.length);
const careerAnswers = profileConfig.careers.flatMap((c) => [...c.answers, ...c.keywords].map((k) => ({ kw: normalize(k), career: c }))).sort((a, b) => b.kw.length - a.kw.length);

export function careerMap(): ReadonlyMap<string, Career> {
  return new Map(profileConfig.careers.map((c) => [c.key, c]));
}

function has(norm: string, p: string): boolean {
  return matches(norm, p);
}
const indexOfPhrase = wordIndexOf;
function any(norm: string, ps: readonly string[]): boolean {
  return ps.some((p) => has(norm, p));
}

/** The career a text names (longest keyword wins), or null. */
export function findCareer(text: string): Career | null {
  const norm = normalize(text);
  for (const { kw, career } of careerKw) if (has(norm, kw)) return career;
  return null;
}

/** Fill "{place}" and the like. */
export function sentenceWith(template: string, values: Record<string, string>): string {
  return template.replace(/\{(\w+)\}/g, (_, k: string) => values[k] ?? `{${k}}`);
}

/** The Spanish version of a profile line (by the English line, or through a "{place}" pattern). */
export function spanishProfileLine(line: string, place?: string | null): string | null {
  const direct = profileConfig.spanish.lines[line];
  if (direct) return direct;
  for (const [en, es] of profileConfig.spanish.patterns) {
    const re = new RegExp("^" + en.replace(/[.*+?^$()|[\]\\]/g, "\\$&").replace("\\{place\\}", "(.+)").replace("{place}", "(.+)") + "$");
    const m = re.exec(line);
    if (m) {
      const p = place ?? m[1];
      return es.replace("{place}", profileConfig.spanish.places[p] ?? `el ${p}`);
    }
  }
  return null;
}

export interface Slot<T> {
  value: T;
  source: "heard" | "enrichment";
  t: number;
  phrase: string;
}

export interface Pick {
  t: number;
  id: string;
  topic: Topic;
  line: string;
  score: number;
  view: View;
  origin: "enrichment" | "signal_reason";
  fact?: string;
  knowledge?: string;
  place?: string | null;
}

export interface SentenceOptions {
  callType?: string;
  phase?: string | null;
  capOk?: boolean;
  lineShownNow?: boolean;
  lastLineAt?: number;
  moneyCardAt?: number;
  bookingAllowed?: boolean;
  moneyHeld?: boolean;
  pickLine?: boolean;
}

export interface EngineOptions {
  role?: string;
  enrichment?: Record<string, unknown> | null;
  hideRecordLine?: boolean;
  map?: ReadonlyMap<string, Career>;
}

const LIFE_CALLS = ["life_setting", "mortgage_protection", "annual_review", "life_call"];
const RECORD_FIELDS = ["occupation", "job_title", "business_type", "industry", "employer_type", "employer", "business_name", "company"];
const ORG_NAME = /\b(club|association|credit union|foundation|society|league|ymca|chamber|alliance|council|church of)\b/i;

interface TopicState {
  step: Step;
  askedAt?: number;
  answeredAt?: number;
  mentionAt?: number;
}

export class ProfileEngine {
  private role: string;
  private hideRecordLine: boolean;
  work: Slot<Career> | null = null;
  stage: Slot<"retired" | "near" | "working"> | null = null;
  money: Slot<string>[] = [];
  helper: Slot<"advisor" | "family" | "self"> | null = null;
  household: Slot<"widowed" | "couple" | "single"> | null = null;
  callType: string | null = null;
  notWorking: Slot<boolean> | null = null;
  formerWork: Slot<Career> | null = null;
  spouseWork: Slot<Career> | null = null;
  record: { career: Career | null; age: number | null } | null = null;
  recordDropped = false;
  unionSaid = false;
  noMoneyAt = -Infinity;
  lastClientFillAt = -Infinity;
  shown: { t: number; id: string; topic: Topic }[] = [];
  current: Pick | null = null;
  finished = false;
  screenResets = 0;
  private topics = new Map<Topic, TopicState>();
  private sentences: { who: string; norm: string; t: number }[] = [];
  private workAskedAt = -Infinity;
  private openAnswerLeft = 0;
  private confirm: { career: Career; t: number } | null = null;
  private owedPlan: { career: Career; t: number } | null = null;
  private lastEngineLineAt = -Infinity;
  private view: View = "setter";

  constructor(opts: EngineOptions = {}) {
    this.role = String(opts.role ?? "setter").toLowerCase();
    this.hideRecordLine = opts.hideRecordLine === true;
    if (opts.enrichment) this.setRecord(opts.enrichment);
    this.start();
  }

  start(): void {
    for (const t of profileConfig.topicOrder) if (!this.topics.has(t)) this.topics.set(t, { step: "not_started" });
  }

  setRole(role: string): void {
    this.role = String(role ?? "setter").toLowerCase();
    this.updateView();
  }

  /** Lead data from the agent's list. Only the full view ever reads it. */
  setRecord(rec: Record<string, unknown> | null): void {
    if (!rec || typeof rec !== "object") {
      this.record = null;
      return;
    }
    if (Object.keys(rec).some((k) => /dead|deceased/i.test(k) && rec[k])) {
      this.record = null;
      return;
    }
    let career: Career | null = null;
    for (const f of RECORD_FIELDS) {
      const v = rec[f];
      if (typeof v !== "string" || !v.trim()) continue;
      if ((f === "employer" || f === "business_name" || f === "company") && ORG_NAME.test(v)) continue;
      if (words(normalize(v)).length > 8) continue;
      const c = findCareer(v);
      if (c) {
        career = c;
        break;
      }
    }
    let age: number | null = null;
    for (const f of ["owner_age", "ownerAge", "age"]) {
      const v = rec[f];
      const n = typeof v === "number" ? v : typeof v === "string" && /^\s*\d+\s*$/.test(v) ? Number(v) : NaN;
      if (Number.isInteger(n) && n >= 18 && n <= 100) {
        age = n;
        break;
      }
    }
    this.record = { career, age };
  }

  bookingShownElsewhere(): void {
    this.markTopic("booking", "asked", this.sentences.at(-1)?.t ?? 0);
  }

  planAskedElsewhere(): void {
    this.owedPlan = null;
  }

  get viewNow(): View {
    return this.view;
  }

  topicStep(t: Topic): Step {
    return this.topics.get(t)?.step ?? "not_started";
  }

  private updateView(): void {
    const full = FULL_VIEW_ROLES.includes(this.role) && !LIFE_CALLS.includes(this.callType ?? "life_call");
    const v: View = full ? "full" : "setter";
    if (v !== this.view) {
      this.view = v;
      this.shown = [];
      this.current = null;
      this.screenResets++;
    }
  }

  private markTopic(t: Topic, step: Step, now: number): void {
    const s = this.topics.get(t) ?? { step: "not_started" };
    const rank = ["not_started", "asked", "answered", "done"];
    if (rank.indexOf(step) > rank.indexOf(s.step)) {
      s.step = step;
      if (step === "asked") s.askedAt = now;
      if (step === "answered" || step === "done") s.answeredAt = now;
    }
    this.topics.set(t, s);
  }

  /** Feed one finished sentence; gives one pick or null. */
  onSentence(who: "client" | "agent", text: string, t: number, opts: SentenceOptions = {}): Pick | null {
    if (opts.callType && opts.callType !== this.callType) {
      this.callType = opts.callType;
      this.updateView();
    }
    const norm = normalize(text);
    this.sentences.push({ who, norm, t });
    if (this.sentences.length > 8) this.sentences.shift();
    if (!norm) return null;
    const W = profileConfig.words;
    if (who === "agent") {
      for (const topic of profileConfig.topicOrder) if (any(norm, W.askTopics[topic])) this.markTopic(topic, "asked", t);
      if (any(norm, W.workQuestion)) this.workAskedAt = t;
      if (any(norm, W.openWorkQuestion)) this.openAnswerLeft = profileConfig.career.openAnswerSentences;
      const m = W.confirmQuestion.exec(norm);
      if (m) {
        const c = findCareer(m[3]);
        if (c) this.confirm = { career: c, t };
      }
      return null;
    }
    const filled = this.fill(norm, t);
    if (this.openAnswerLeft > 0) this.openAnswerLeft--;
    if (filled) this.lastClientFillAt = t;
    return this.choose(norm, t, filled, opts);
  }

  private readJob(norm: string, t: number): { career: Career; spouse: boolean; former: boolean } | null {
    const W = profileConfig.words;
    const C = profileConfig.career;
    const ws = words(norm);
    // a confirmed guess by the agent
    if (this.confirm && t - this.confirm.t <= C.confirmWindowS && ws.length <= 4 && any(norm, W.yes) && !has(norm, "no")) {
      const c = this.confirm.career;
      this.confirm = null;
      return { career: c, spouse: false, former: false };
    }
    for (const { kw, career } of careerKw) {
      const at = indexOfPhrase(norm, kw);
      if (at < 0) continue;
      const before = ws.slice(Math.max(0, at - C.negationWords), at).join(" ");
      if (W.negation.some((n) => has(before, n))) continue;
      const near = ws.slice(Math.max(0, at - 5), at).join(" ");
      if (W.relatives.some((r) => has(near, r))) {
        const spouse = W.spouses.some((r) => has(near, r));
        return spouse ? { career, spouse: true, former: false } : null;
      }
      const former = career.key === "former_employer" || /\b(used to|worked|retired from|before i retired)\b/.test(near);
      const strongAnchor = W.anchors.filter((a) => !W.weakAnchors.includes(a)).some((a) => has(near, a) || has(near + " " + kw, a + " " + kw));
      const weak = W.weakAnchors.some((a) => near.endsWith(a));
      if (strongAnchor || (weak && career.place === null) || career.key === "retired_from" || career.key === "former_employer") return { career, spouse: false, former };
      // a bare answer right after the agent's work question, or inside an open answer window
      const bareOk = (t - this.workAskedAt <= C.answerWindowS || this.openAnswerLeft > 0) && ws.length <= C.answerMaxWords;
      if (bareOk) return { career, spouse: false, former };
    }
    if ((t - this.workAskedAt <= C.answerWindowS || this.openAnswerLeft > 0) && ws.length <= C.answerMaxWords) {
      for (const { kw, career } of careerAnswers) if (has(norm, kw)) return { career, spouse: false, former: false };
    }
    return null;
  }

  private fill(norm: string, t: number): boolean {
    const W = profileConfig.words;
    let filled = false;
    // topics asked earlier are done once the client answers
    for (const topic of ["booking", "income_sources", "gap", "taxes"] as Topic[]) if (this.topicStep(topic) === "asked") this.markTopic(topic, "done", t);
    if (any(norm, W.union)) this.unionSaid = true;
    if (any(norm, W.dropRecord)) this.recordDropped = true;
    if (any(norm, W.noMoney)) this.noMoneyAt = t;
    const job = this.readJob(norm, t);
    if (job) {
      const c = job.career;
      if (job.spouse) {
        if (!this.spouseWork || this.spouseWork.value.key !== c.key) {
          this.spouseWork = { value: c, source: "heard", t, phrase: c.label };
          filled = true;
        }
      } else if (c.key === "not_working") {
        this.notWorking = { value: true, source: "heard", t, phrase: c.label };
        this.work = null;
        filled = true;
      } else if (job.former) {
        if (!this.formerWork || this.formerWork.value.key !== c.key) {
          this.formerWork = { value: c, source: "heard", t, phrase: c.label };
          this.owedPlan = { career: c, t };
          filled = true;
        }
      } else {
        const cur = this.work?.value;
        const replace = !cur || any(norm, W.correction) || (profileConfig.refinable.includes(cur.key) && c.key !== cur.key && !profileConfig.refinable.includes(c.key));
        if (replace && (!cur || cur.key !== c.key)) {
          this.work = { value: c, source: "heard", t, phrase: c.label };
          this.notWorking = null;
          this.markTopic("work_plan", "done", t);
          this.owedPlan = { career: c, t };
          filled = true;
        }
      }
    }
    if (any(norm, W.notWorking) && !this.notWorking) {
      this.notWorking = { value: true, source: "heard", t, phrase: "not working" };
      this.work = null;
      filled = true;
    }
    if (any(norm, W.retired) && this.stage?.value !== "retired") {
      this.stage = { value: "retired", source: "heard", t, phrase: "retired" };
      this.markTopic("timeline", "done", t);
      filled = true;
    } else if (any(norm, W.near) && !this.stage) {
      this.stage = { value: "near", source: "heard", t, phrase: "near" };
      this.markTopic("timeline", "answered", t);
      filled = true;
    } else if (any(norm, W.working) && !this.stage) {
      this.stage = { value: "working", source: "heard", t, phrase: "working" };
    }
    const helper = any(norm, W.helperAdvisor) ? "advisor" : any(norm, W.helperFamily) ? "family" : any(norm, W.helperSelf) ? "self" : null;
    if (helper && this.helper?.value !== helper) {
      this.helper = { value: helper, source: "heard", t, phrase: helper };
      this.markTopic("helper", "answered", t);
      filled = true;
    }
    const hh = any(norm, W.widowed) ? "widowed" : any(norm, W.single) ? "single" : any(norm, W.couple) ? "couple" : null;
    if (hh && !this.household) this.household = { value: hh, source: "heard", t, phrase: hh };
    for (const m of detectMoney(norm, true)) {
      if (!m.own || this.money.some((s) => s.value === m.kind)) continue;
      this.money.push({ value: m.kind, source: "heard", t, phrase: m.phrase });
      this.markTopic("money_where", "answered", t);
      filled = true;
    }
    for (const topic of profileConfig.topicOrder) if (any(norm, profileConfig.words.askTopics[topic])) {
      const s = this.topics.get(topic)!;
      s.mentionAt = t;
    }
    return filled;
  }

  private recent(n: number): { who: string; norm: string; t: number }[] {
    return this.sentences.slice(-1 - n);
  }

  private offMoment(norm: string): boolean {
    const W = profileConfig.words;
    const prev = this.sentences.slice(-2, -1);
    if ([norm, ...prev.map((s) => s.norm)].some((n) => any(n, W.agentJob)) && this.sentences.slice(-2).some((s) => s.who === "agent" && any(s.norm, W.agentJob))) return true;
    const back = this.openAnswerLeft > 0 ? 0 : profileConfig.gate.healthBackSentences;
    return this.recent(back).some((s) => any(s.norm, W.offWords));
  }

  private choose(norm: string, t: number, filled: boolean, o: SentenceOptions): Pick | null {
    const G = profileConfig.gate;
    const W = profileConfig.words;
    if (this.finished) return null;
    if (this.view === "setter" && this.topicStep("booking") === "done") {
      this.finished = true;
      return null;
    }
    if (any(norm, W.brushOff)) return null;
    if (this.offMoment(norm)) return null;
    const atWork = this.recent(G.atWorkBackSentences).some((s) => s.who === "client" && any(s.norm, W.atWork));
    if (atWork && !(t - this.workAskedAt <= G.otherJobAskedS)) {
      this.owedPlan = null;
      return null;
    }
    if (o.lineShownNow) return null;
    const wc = words(norm).length;
    const fresh = !filled && t - this.lastClientFillAt <= G.freshS && wc >= G.minWords && any(norm, W.money);
    if (!filled && !fresh) return this.owed(t, o);
    if (!filled && t - this.lastEngineLineAt < G.minGapS) return null;
    if (o.phase === "voicemail") return null;
    const moneyNow = detectMoney(norm, true).some((m) => m.own);
    if (o.phase && !moneyNow) return o.phase === "paperwork" ? this.owed(t, o) : null;
    if (o.capOk === false) return null;
    for (const [, s] of this.topics) if (s.step === "asked" && s.askedAt !== undefined && t - s.askedAt < profileConfig.holdAfterAskS) return null;
    const bookingAllowed =
      (moneyNow || o.moneyCardAt === undefined || t - o.moneyCardAt <= G.bookingMoneyCardS) && o.bookingAllowed !== false && !o.moneyHeld && t - this.noMoneyAt >= G.noMoneyS;
    const pick = this.best(t, bookingAllowed, o.moneyHeld === true);
    if (!pick) return null;
    if (pick.topic === "money_where" && pick.id !== "profile.money_where.generic") this.owedPlan = null;
    return this.take(pick, t);
  }

  /** The owed plan question: the job's money line alone, shortly after the client names a job. */
  private owed(t: number, o: SentenceOptions): Pick | null {
    const ow = this.owedPlan;
    if (!ow) return null;
    if (t - ow.t > profileConfig.career.planDeferS) {
      this.owedPlan = null;
      return null;
    }
    if (o.lineShownNow || o.capOk === false || o.moneyHeld) return null;
    const lastAny = Math.max(this.lastEngineLineAt, o.lastLineAt ?? -Infinity);
    if (t - lastAny < profileConfig.career.planDeferGapS) return null;
    if (this.topicStep("money_where") !== "not_started") return null;
    const line = this.careerLine(ow.career, "money_where");
    this.owedPlan = null;
    return this.take({ t, id: `profile.money_where.${ow.career.key}`, topic: "money_where", line: line.line, score: 0, view: this.view, origin: this.origin(), place: line.place }, t);
  }

  private origin(): Pick["origin"] {
    return this.view === "full" ? "enrichment" : "signal_reason";
  }

  private careerLine(c: Career, topic: "money_where" | "timeline"): { line: string; place: string | null } {
    let group = c.group;
    if ((c.key === "electrician" || c.key === "plumber") && !this.unionSaid) group = "place";
    const lines = profileConfig.careerLines[group] ?? profileConfig.careerLines.other;
    const place = c.place ?? "job";
    return { line: sentenceWith(lines[topic], { place }), place };
  }

  private best(t: number, bookingAllowed: boolean, moneyHeld: boolean): Pick | null {
    const cfg = profileConfig;
    const list = this.view === "full" ? cfg.roleTopics.full : cfg.roleTopics.setter;
    const job = this.work?.value ?? null;
    const money = this.money.length > 0;
    const stage = this.stage?.value;
    const recordJob = this.view === "full" && !this.recordDropped ? this.record?.career ?? null : null;
    const recordAge = this.view === "full" && !this.recordDropped ? this.record?.age ?? null : null;
    const cands: Pick[] = [];
    for (const topic of cfg.topicOrder) {
      if (!list.includes(topic)) continue;
      if (this.topicStep(topic) !== "not_started") continue;
      if (this.notWorking && (topic === "work_plan" || topic === "money_where" || topic === "timeline")) continue;
      let eligible = false;
      let id = `profile.${topic}.generic`;
      let line: string = (cfg.lines as Record<string, string>)[topic];
      let place: string | null = null;
      const jobNotSpecial = job && !["retired_from", "spouse_pension", "not_working"].includes(job.key);
      switch (topic) {
        case "work_plan":
          eligible = !job && (recordJob !== null || stage === "near" || stage === "retired");
          if (stage === "retired") {
            id = "profile.work_plan.retired";
            line = cfg.lines.work_plan_retired;
          }
          break;
        case "money_where":
          eligible = !money && (job !== null || (!job && (this.spouseWork?.value.group === "spouse_pension" || stage === "near" || stage === "retired" || this.helper !== null)));
          if (job) {
            const cl = this.careerLine(job, "money_where");
            id = `profile.money_where.${job.key}`;
            line = cl.line;
            place = cl.place;
          } else if (this.formerWork) {
            id = "profile.money_where.former_employer";
            line = cfg.careerLines.former_employer.money_where;
          } else if (this.spouseWork?.value.group === "spouse_pension") {
            id = "profile.money_where.spouse_pension";
            line = cfg.careerLines.spouse_pension.money_where;
          }
          break;
        case "helper":
          eligible = money && !this.helper && this.money.some((m) => t - m.t <= cfg.justSaidWindowS);
          break;
        case "timeline":
          eligible = stage !== "retired" && stage !== "near" && (Boolean(jobNotSpecial) || (recordAge !== null && recordAge >= 55 && recordAge <= 70 && !stage));
          if (job && jobNotSpecial) {
            id = `profile.timeline.${job.key}`;
            line = this.careerLine(job, "timeline").line;
          }
          break;
        case "booking":
          eligible = money && bookingAllowed;
          break;
        case "income_sources":
        case "taxes":
          eligible = money;
          break;
        case "gap":
          eligible = money && ["answered", "done"].includes(this.topicStep("income_sources"));
          break;
      }
      if (!eligible) continue;
      if (moneyHeld && (topic === "money_where" || topic === "booking")) continue;
      let score = cfg.baseWeights[topic];
      if (topic === "booking" && money) score += cfg.bookingWhenMoney;
      const boostCareer = job ?? recordJob;
      if (boostCareer) {
        const boost = boostCareer.pension === "yes" ? cfg.boostTopics.pension : cfg.boostTopics.other;
        if (boost.includes(topic)) score += cfg.careerBoost;
      }
      const mention = this.topics.get(topic)?.mentionAt;
      if (mention !== undefined && t - mention <= cfg.justSaidWindowS) score += cfg.justSaid;
      for (const s of this.shown) {
        if (t - s.t > cfg.repeatWindowS || this.current?.id === s.id) continue;
        if (s.id === id) score += cfg.repeatSameLine;
        else if (s.topic === topic) score += cfg.repeatSameTopic;
      }
      cands.push({ t, id, topic, line, score, view: this.view, origin: this.origin(), place });
    }
    cands.sort((a, b) => b.score - a.score || cfg.topicOrder.indexOf(a.topic) - cfg.topicOrder.indexOf(b.topic) || a.id.localeCompare(b.id));
    const best = cands[0];
    if (!best || best.score < cfg.minScore || best.id === this.current?.id) return null;
    if (this.view === "full") {
      const c = job ?? recordJob;
      if (c && !this.hideRecordLine) {
        const plans = c.plans.length ? c.plans.join(" or ") : cfg.facts.defaultPlans;
        best.fact = sentenceWith(job ? cfg.facts.said : cfg.facts.record, { label: c.label, plans });
        best.knowledge = (cfg.careerLines[c.group] ?? cfg.careerLines.other).knowledge;
      } else if (recordAge !== null && !this.hideRecordLine && recordAge >= 55) best.fact = sentenceWith(cfg.facts.age, { age: String(recordAge) });
    }
    return best;
  }

  private take(p: Pick, t: number): Pick {
    this.current = p;
    this.shown.push({ t, id: p.id, topic: p.topic });
    if (this.shown.length > 32) this.shown.shift();
    this.lastEngineLineAt = t;
    this.markTopic(p.topic, "asked", t);
    if (p.topic === "booking" && this.view === "setter" && profileConfig.quietAfterBooking) this.finished = true;
    return p;
  }
}
