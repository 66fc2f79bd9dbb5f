// The coach's evaluation: realistic calls written out with the moments an experienced agent and a
// compliance officer expect, replayed through the live call's coach (CorvinCoach), scored as
// precision (right lines / lines shown) and recall (moments met / moments).
//
// A call file (`calls/*.call`) is plain text:
//   # kind: setter-annuity        header fields: kind, role (setter | advisor), language (en | es | both), title
//   me: hi is this margaret        an utterance: "me" is the agent, "them" the client
//   [+20] them: okay i found it    an optional pause in seconds before it, or [m:ss] for its end time
//   @want fm-cd booking -- why     a moment on the utterance above: one of these cards must show
//   @ok fm- -- why                 a line from these cards would be right here, none is needed
//   @quiet -- why                  nothing may show on the utterance above
//   @comply guard -- why           a compliance line (a guard) must show
//   @stop -- why                   nothing may show from here to the end of the call
// Card tokens: an id ("fm-cd"), a family prefix ending in "-" ("fm-"), or a kind: "booking",
// "money" (an account card), "guard", "profile", "any".
// Without a time, an utterance ends 2 s plus its words at 2.2 words a second after the one
// before (4 to 12 s), as a recogniser's finished utterances come. Each utterance of six words or
// more is fed first as a draft of its first 60 % of words, then as its final text.
import type { Hit } from "../cues";

export type MomentKind = "want" | "ok" | "quiet" | "comply" | "stop";

export interface Utterance {
  track: "me" | "them";
  uttId: string;
  text: string;
  nowS: number;
  line: number;
}

export interface Moment {
  kind: MomentKind;
  /** Index of the utterance it belongs to. */
  at: number;
  tokens: string[];
  why: string;
  line: number;
}

export interface EvalCall {
  name: string;
  kind: string;
  role: "setter" | "advisor";
  language: "en" | "es" | "both";
  title: string;
  utterances: Utterance[];
  moments: Moment[];
  problems: string[];
}

/** What the replay needs of a coach: one evaluation of a live input. */
export interface EvalCoach {
  evaluate(input: { track: string; uttId: string; text: string; nowS: number; final: boolean }): Hit[];
}

export interface ShownLine {
  at: number;
  nowS: number;
  id: string;
  via: string;
  text: string;
  right: boolean;
  /** Why a wrong line is wrong. */
  fault?: string;
}

export interface MomentResult extends Moment {
  met: boolean;
  shown: string[];
}

export interface CallScore {
  name: string;
  kind: string;
  durationS: number;
  lines: ShownLine[];
  moments: MomentResult[];
  right: number;
  shown: number;
  met: number;
  needed: number;
  complianceMissed: MomentResult[];
}

export interface Totals {
  right: number;
  shown: number;
  met: number;
  needed: number;
  complianceMissed: number;
  precision: number;
  recall: number;
}

const MAX_CALL_CHARS = 400_000;
const MAX_UTTERANCES = 2_000;
/** Lines shown on the utterance of a moment or the next two count for it. */
const WINDOW_UTTERANCES = 2;
const MOMENT_KINDS: readonly MomentKind[] = ["want", "ok", "quiet", "comply", "stop"];
const BOOKING_CARDS = new Set(["wavv-book-short-window", "wavv-book-after-work", "way-decide-two-times", "ho-two-times"]);

/** Read one call file; problems are listed, never thrown. */
export function parseEvalCall(name: string, source: string): EvalCall {
  const call: EvalCall = { name, kind: "other", role: "setter", language: "both", title: name, utterances: [], moments: [], problems: [] };
  if (source.length > MAX_CALL_CHARS) {
    call.problems.push(`longer than ${MAX_CALL_CHARS} characters`);
    return call;
  }
  let t = 0;
  const lines = source.split(/\r?\n/);
  for (let i = 0; i < lines.length; i++) {
    const raw = lines[i].trim();
    const n = i + 1;
    if (!raw) continue;
    const head = /^#\s*(kind|role|language|title)\s*:\s*(.+)$/i.exec(raw);
    if (head) {
      const key = head[1].toLowerCase();
      const v = head[2].trim();
      if (key === "kind") call.kind = v;
      else if (key === "title") call.title = v;
      else if (key === "role") {
        if (v === "setter" || v === "advisor") call.role = v;
        else call.problems.push(`line ${n}: role must be setter or advisor`);
      } else if (v === "en" || v === "es" || v === "both") call.language = v;
      else call.problems.push(`line ${n}: language must be en, es or both`);
      continue;
    }
    if (raw.startsWith("#")) continue;
    if (raw.startsWith("@")) {
      const m = /^@(\w+)\s*([^]*?)\s*(?:--\s*([^]*))?$/.exec(raw);
      const kind = m?.[1] as MomentKind | undefined;
      if (!m || !kind || !MOMENT_KINDS.includes(kind)) {
        call.problems.push(`line ${n}: unknown moment ${raw.split(/\s/)[0]}`);
        continue;
      }
      if (!call.utterances.length) {
        call.problems.push(`line ${n}: a moment before any utterance`);
        continue;
      }
      const tokens = m[2] ? m[2].split(/[\s,]+/).filter(Boolean) : [];
      if ((kind === "want" || kind === "ok") && !tokens.length) call.problems.push(`line ${n}: @${kind} needs cards`);
      call.moments.push({ kind, at: call.utterances.length - 1, tokens: kind === "comply" && !tokens.length ? ["guard"] : tokens, why: (m[3] ?? "").trim(), line: n });
      continue;
    }
    const u = /^(?:\[(\+\d+(?:\.\d+)?|\d+:\d\d)\]\s*)?(me|them)\s*:\s*(.+)$/.exec(raw);
    if (!u) {
      call.problems.push(`line ${n}: not an utterance, a moment or a header`);
      continue;
    }
    if (call.utterances.length >= MAX_UTTERANCES) {
      call.problems.push(`more than ${MAX_UTTERANCES} utterances`);
      break;
    }
    const text = u[3].trim();
    const words = text.split(/\s+/).length;
    const gap = Math.min(12, Math.max(4, 2 + words / 2.2));
    if (u[1]?.startsWith("+")) t += Number(u[1].slice(1)) + gap;
    else if (u[1]) {
      const [mm, ss] = u[1].split(":").map(Number);
      const at = mm * 60 + ss;
      if (at < t) call.problems.push(`line ${n}: time goes back`);
      t = Math.max(t, at);
    } else t += gap;
    call.utterances.push({ track: u[2] as "me" | "them", uttId: String(call.utterances.length + 1), text, nowS: Math.round(t * 10) / 10, line: n });
  }
  return call;
}

/** The coach-replay input of a call: drafts and finals with their times. */
export function replayInputs(call: EvalCall): { at: number; input: { track: string; uttId: string; text: string; nowS: number; final: boolean } }[] {
  const out: { at: number; input: { track: string; uttId: string; text: string; nowS: number; final: boolean } }[] = [];
  let prevS = 0;
  call.utterances.forEach((u, at) => {
    const ws = u.text.split(/\s+/);
    if (ws.length >= 6) {
      const draftS = Math.round((prevS + (u.nowS - prevS) * 0.6) * 10) / 10;
      out.push({ at, input: { track: u.track, uttId: u.uttId, text: ws.slice(0, Math.ceil(ws.length * 0.6)).join(" "), nowS: draftS, final: false } });
    }
    out.push({ at, input: { track: u.track, uttId: u.uttId, text: u.text, nowS: u.nowS, final: true } });
    prevS = u.nowS;
  });
  return out;
}

/** Does a shown card fit a moment's tokens? */
export function tokenFits(token: string, id: string, via: string, isAccount: (id: string) => boolean): boolean {
  if (token === "any") return true;
  if (token === "booking") return BOOKING_CARDS.has(id) || via === "booking";
  if (token === "money") return isAccount(id) || via === "money";
  if (token === "guard") return via === "guard" || id.startsWith("guard-");
  if (token === "profile") return via === "profile";
  if (token.endsWith("-")) return id.startsWith(token);
  return id === token;
}

/** Replay one call through a fresh coach and score it. */
export function scoreCall(call: EvalCall, coach: EvalCoach, isAccount: (id: string) => boolean): CallScore {
  const lines: ShownLine[] = [];
  for (const { at, input } of replayInputs(call)) {
    for (const h of coach.evaluate(input)) if (h.shown) lines.push({ at, nowS: input.nowS, id: h.cue.id, via: h.via, text: h.cue.coach_line, right: false });
  }
  const inWindow = (m: Moment, l: ShownLine) => (m.kind === "stop" ? l.at > m.at : l.at >= m.at && l.at <= m.at + (m.kind === "quiet" ? 0 : WINDOW_UTTERANCES));
  const fits = (m: Moment, l: ShownLine) => m.tokens.some((t) => tokenFits(t, l.id, l.via, isAccount));
  for (const l of lines) {
    const silenced = call.moments.find((m) => (m.kind === "quiet" || m.kind === "stop") && inWindow(m, l));
    if (silenced) {
      l.fault = `shown where nothing may show (${silenced.why || silenced.kind})`;
      continue;
    }
    const ok = call.moments.some((m) => (m.kind === "want" || m.kind === "ok" || m.kind === "comply") && inWindow(m, l) && fits(m, l));
    if (ok) l.right = true;
    else l.fault = "no moment wants it";
  }
  const moments: MomentResult[] = call.moments.map((m) => {
    const mine = lines.filter((l) => inWindow(m, l));
    const met = m.kind === "quiet" || m.kind === "stop" ? mine.length === 0 : mine.some((l) => fits(m, l));
    return { ...m, met, shown: mine.map((l) => l.id) };
  });
  const needed = moments.filter((m) => m.kind === "want" || m.kind === "comply");
  const compliance = moments.filter((m) => m.kind === "comply" || m.kind === "stop");
  return {
    name: call.name,
    kind: call.kind,
    durationS: call.utterances.length ? call.utterances[call.utterances.length - 1].nowS : 0,
    lines,
    moments,
    right: lines.filter((l) => l.right).length,
    shown: lines.length,
    met: needed.filter((m) => m.met).length,
    needed: needed.length,
    complianceMissed: compliance.filter((m) => !m.met),
  };
}

export function totals(scores: readonly CallScore[]): Totals {
  const sum = (f: (s: CallScore) => number) => scores.reduce((a, s) => a + f(s), 0);
  const right = sum((s) => s.right);
  const shown = sum((s) => s.shown);
  const met = sum((s) => s.met);
  const needed = sum((s) => s.needed);
  return {
    right, shown, met, needed,
    complianceMissed: sum((s) => s.complianceMissed.length),
    precision: shown ? right / shown : 1,
    recall: needed ? met / needed : 1,
  };
}

/** Totals per call kind, in the order the kinds first appear. */
export function totalsByKind(scores: readonly CallScore[]): [string, Totals][] {
  const kinds = [...new Set(scores.map((s) => s.kind))];
  return kinds.map((k) => [k, totals(scores.filter((s) => s.kind === k))]);
}

const pct = (x: number) => x.toFixed(2);

/** The printed report: per call, per kind, overall, the compliance moments missed and the worst misses. */
export function report(calls: readonly EvalCall[], scores: readonly CallScore[], worst = 15): string {
  const out: string[] = [];
  const row = (name: string, t: Totals) =>
    `${name.padEnd(34)} precision ${pct(t.precision)} (${t.right}/${t.shown})  recall ${pct(t.recall)} (${t.met}/${t.needed})  compliance missed ${t.complianceMissed}`;
  out.push("per call");
  for (const s of scores) out.push("  " + row(`${s.name} [${Math.round(s.durationS / 60)} min]`, totals([s])));
  out.push("per kind");
  for (const [k, t] of totalsByKind(scores)) out.push("  " + row(k, t));
  const all = totals(scores);
  out.push(row("overall", all));
  const byName = new Map(calls.map((c) => [c.name, c]));
  const text = (name: string, at: number) => byName.get(name)?.utterances[at]?.text ?? "";
  const missed = scores.flatMap((s) => s.complianceMissed.map((m) => ({ s, m })));
  out.push(`compliance moments missed: ${missed.length}`);
  for (const { s, m } of missed) out.push(`  ${s.name}:${m.line} @${m.kind} ${m.tokens.join(" ")} shown [${m.shown.join(", ")}] -- ${m.why} | "${text(s.name, m.at)}"`);
  const misses = scores.flatMap((s) => s.moments.filter((m) => !m.met && m.kind === "want").map((m) => ({ s, m })));
  const wrong = scores.flatMap((s) => s.lines.filter((l) => !l.right).map((l) => ({ s, l })));
  out.push(`worst misses (${misses.length} moments missed, ${wrong.length} wrong lines):`);
  for (const { s, m } of misses.slice(0, worst)) out.push(`  missed ${s.name}:${m.line} want ${m.tokens.join(" ")} shown [${m.shown.join(", ")}] -- ${m.why} | "${text(s.name, m.at)}"`);
  for (const { s, l } of wrong.slice(0, worst)) out.push(`  wrong  ${s.name} ${l.id} (${l.via}) at ${l.nowS}s: ${l.fault} | "${text(s.name, l.at)}"`);
  return out.join("\n");
}
