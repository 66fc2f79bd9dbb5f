// The points to hit on a call, and which of them the final lines have covered.
import type { TranscriptLine } from "./types";
import { normalize } from "./text";

export interface Point {
  id: string;
  label: string;
  phrases: string[];
  /** Key words of which at least `need` must be said (a signal's talk flow). */
  words?: string[];
  need?: number;
}

export const NOTICE_POINT = "notice";

// Words too common to show that a flow's line was said.
const COMMON = new Set(["about", "your", "with", "that", "this", "have", "from", "will", "what", "when", "just", "they", "them", "their", "there", "would", "could", "some", "like"]);

export function defaultPoints(flow?: { topic?: string; opener?: string; offer?: string } | null): Point[] {
  const keyWords = (text: string | undefined) =>
    normalize(text ?? "")
      .split(" ")
      .filter((w) => w.length > 3 && !COMMON.has(w));
  const points: Point[] = [
    { id: NOTICE_POINT, label: "Say the call is recorded", phrases: ["recorded", "being recorded", "transcribed", "being transcribed"] },
    {
      id: "today",
      label: "Ask where they are today",
      phrases: ["where are you today", "where things stand", "what do you have today", "tell me about", "how are things", "where are you at"],
    },
    {
      id: "accounts",
      label: "Find the retirement accounts",
      phrases: ["401k", "403b", "ira", "pension", "cd", "savings", "retirement account", "annuity", "brokerage"],
    },
    { id: "income", label: "Ask how it turns into income", phrases: ["turn into income", "live on", "how long does it need to last"] },
    { id: "next", label: "Set the next step", phrases: ["two times", "morning or afternoon", "what time works", "set up a review"] },
  ];
  if (flow && (flow.opener || flow.offer)) {
    points[1] = { id: "today", label: `Bring up ${flow.topic ?? "the signal"}`, phrases: [], words: keyWords(flow.opener), need: 2 };
    points[4] = { id: "next", label: "Set the appointment", phrases: [], words: keyWords(flow.offer), need: 3 };
  }
  return points;
}

export function covers(point: Point, text: string): boolean {
  return coversNormalized(point, ` ${normalize(text)} `);
}

// `padded` is the normalised text with a space at each end.
function coversNormalized(point: Point, padded: string): boolean {
  if (point.phrases.some((p) => padded.includes(` ${normalize(p)} `))) return true;
  if (point.words?.length && point.need) {
    const said = new Set(padded.trim().split(" "));
    return point.words.filter((w) => said.has(w)).length >= point.need;
  }
  return false;
}

/**
 * The ids covered once these final lines are heard, added to those already done. `seen` (kept by
 * the caller for one call) holds the line records already read (a changed line is a new record),
 * so a long call reads each line once.
 */
export function coveredPoints(points: Point[], done: string[], lines: TranscriptLine[], seen?: WeakSet<TranscriptLine>): string[] {
  const out = new Set(done);
  if (out.size < points.length) {
    for (const l of lines) {
      if (!l.final || seen?.has(l)) continue;
      seen?.add(l);
      const padded = ` ${normalize(l.text)} `;
      for (const p of points) if (!out.has(p.id) && coversNormalized(p, padded)) out.add(p.id);
    }
  }
  return points.filter((p) => out.has(p.id)).map((p) => p.id);
}

export type PointMark = "done" | "now" | "todo";

export function pointMarks(points: Point[], done: string[]): PointMark[] {
  let nowGiven = false;
  return points.map((p) => {
    if (done.includes(p.id)) return "done";
    if (!nowGiven) {
      nowGiven = true;
      return "now";
    }
    return "todo";
  });
}
