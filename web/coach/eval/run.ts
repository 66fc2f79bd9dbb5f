// Replays evaluation calls through the live call's coach: a fresh CorvinCoach per call, built the
// way the live call builds it for the call's role and account language.
import { CorvinCoach } from "../coach";
import { isAccountCard } from "../matcher";
import { parseEvalCall, scoreCall, type CallScore, type EvalCall } from "./eval";

export function coachForCall(call: EvalCall): CorvinCoach {
  const advisor = call.role === "advisor";
  return new CorvinCoach({ role: advisor ? "advisor" : "setter", view: advisor ? "advisor" : "setter", callLanguage: call.language });
}

/** Parse and score a set of call files ({name, source}); calls with problems are returned apart. */
export function evaluateCalls(files: readonly { name: string; source: string }[]): { calls: EvalCall[]; scores: CallScore[]; problems: string[] } {
  const calls: EvalCall[] = [];
  const problems: string[] = [];
  for (const f of files) {
    const c = parseEvalCall(f.name, f.source);
    if (c.problems.length) problems.push(...c.problems.map((p) => `${f.name}: ${p}`));
    else calls.push(c);
  }
  return { calls, scores: calls.map((c) => scoreCall(c, coachForCall(c), isAccountCard)), problems };
}
