// What the coach keeps from one sentence for the rest of the call: that the client is widowed, the
// age they gave, and whether a hard word was asked about rather than said. All on normalised text.

const WIDOWED = [
  "my husband passed", "my wife passed", "husband passed away", "wife passed away", "lost my husband", "lost my wife", "my husband died",
  "my wife died", "since my husband passed", "since my wife passed", "my late husband", "my late wife", "im a widow", "im widowed",
  "im a widower", "i am a widow", "i am a widower", "since my wife passed", "since my husband died", "since my wife died",
  "mi esposo fallecio", "mi esposa fallecio", "mi esposo falleció", "mi esposa falleció", "soy viuda", "soy viudo", "quede viuda",
  "my husband he passed", "my wife she passed",
];
const WIDOWED_RE = new RegExp(`(^| )(${WIDOWED.join("|")})( |$)`);

/** The client says their spouse has died. */
export function isWidowedSentence(norm: string): boolean {
  return WIDOWED_RE.test(norm);
}

const TENS: Record<string, number> = { fifty: 50, sixty: 60, seventy: 70, eighty: 80, ninety: 90 };
const ONES: Record<string, number> = { one: 1, two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8, nine: 9 };

/** The age a client gives of themselves ("I'm 68", "sixty eight, at my age..."), or null. */
export function statedAge(norm: string): number | null {
  const ws = norm.split(" ");
  for (let i = 0; i < ws.length; i++) {
    let n: number | null = null;
    let len = 1;
    if (/^\d{2}$/.test(ws[i])) n = Number(ws[i]);
    else if (ws[i] in TENS) {
      n = TENS[ws[i]];
      if (ws[i + 1] in ONES) {
        n += ONES[ws[i + 1]];
        len = 2;
      }
    }
    if (n === null || n < 40 || n > 109) continue;
    const before = ws.slice(Math.max(0, i - 3), i).join(" ");
    const after = ws.slice(i + len, i + len + 2).join(" ");
    const lead = i === 0 || /(^| )(im|i am|turned|age is|about|now)$/.test(before);
    if ((lead && !/^(percent|thousand|hundred|dollars|a month|years ago)/.test(after)) || /^years old/.test(after)) return n;
  }
  return null;
}

const ASK_CUE = /(^| )(ask|asking|question|wondering|pregunta|pregunto|verdad)( |$)/;

/** A scam word asked about ("is this a scam?", "let me ask, is this a scam") rather than charged. */
export function scamAsked(norm: string): boolean {
  if (/(^| )(is|are|isnt) (this|it|that|you|they)( [^ ]+){0,3} (scam|scams|scammers|scamming|fraud)( |$)/.test(norm)) return true;
  if (/(^| )no es una estafa( |$)/.test(norm)) return true;
  const at = norm.search(/(^| )(scam|estafa|fraud)/);
  return at > 0 && ASK_CUE.test(norm.slice(0, at));
}

/** A spoken question, with or without its question mark: recognisers seldom write one. */
export function soundsLikeQuestion(text: string, norm: string): boolean {
  if (/\?\s*$/.test(text.trim())) return true;
  return /^((so|and|okay|ok|well|but|oh|um|uh|actually|then) )*(what|whats|how|hows|why|where|wheres|who|whos|when|which|is|are|do|does|did|can|could|would|will|should|am|cuanto|cuánto|cuales|cuáles|que|qué|como|cómo)( |$)/.test(norm);
}
