// Preparing transcript text for the matcher: phone prompts out, spoken account names in.
import { PHONE_PROMPTS } from "./data/prompts";
import { COACH } from "./policy";
import { splitSentences, wordCount } from "./text";

export function isPhonePrompt(sentence: string): boolean {
  return wordCount(sentence) <= COACH.promptMaxWords && PHONE_PROMPTS.some((re) => re.test(sentence));
}

/** Drop automated phone prompts; says whether anything was removed. */
export function removePhonePrompts(text: string): { text: string; removed: boolean } {
  const parts = splitSentences(text);
  const kept = parts.filter((s) => !isPhonePrompt(s));
  return { text: kept.join(" "), removed: kept.length !== parts.length };
}

const SPOKEN: readonly (readonly [RegExp, string])[] = [
  [/\b(?:four|4)[\s-]*(?:oh|o|zero|0)[\s-]*(?:one|1)[\s-]*\(?\s*(?:k|kay)\s*\)?(?=$|[^\p{L}\p{N}])/giu, "401k"],
  [/\b401\s*\(?\s*k\s*\)?(?=$|[^\p{L}\p{N}])/giu, "401k"],
  [/\bfour hundred (?:and )?one\s*k\b/gi, "401k"],
  [/\b(?:four|4)[\s-]*(?:oh|o|zero|0)[\s-]*(?:three|3)[\s-]*\(?\s*(?:b|bee)\s*\)?(?=$|[^\p{L}\p{N}])/giu, "403b"],
  [/\b403\s*\(?\s*b\s*\)?(?=$|[^\p{L}\p{N}])/giu, "403b"],
  [/\bfour (?:fifty[\s-]seven|five seven)\b/gi, "457"],
  [/\bi\.\s?r\.\s?a\.?(?=$|[^\p{L}])/giu, "IRA"],
  [/\bi r a\b/gi, "IRA"],
  [/\b(?:rough|wrath|ruth|wroth|rot)(?=\s+(?:ira|i\.r\.a))/gi, "Roth"],
  [/\bt\.\s?s\.\s?p\.?(?=$|[^\p{L}])/giu, "TSP"],
  [/\bt s p\b/gi, "TSP"],
  // 5'10" is a height, never an age
  [/\b([4-7])\s?['\u2019]\s?(\d{1,2})\s?(?:"|\u201d|'')?/g, "$1 foot $2 "],
];

export function rewriteSpoken(text: string): string {
  let t = text;
  for (const [re, to] of SPOKEN) t = t.replace(re, to);
  return t.replace(/ {2,}/g, " ").replace(/ ([.?!])/g, "$1");
}
