// Small text helpers of the note-taker: the normaliser for phrase tests, limits, clock times.

/** Lower case, one spelling for the account names people say several ways, words split by spaces. */
export function normalize(text: string): string {
  return ` ${text} `
    .toLowerCase()
    .replace(/[\u2018\u2019\u02bc]/g, "'")
    .replace(/\b401\s*\(?\s*k\s*\)?/g, "401k")
    .replace(/\b403\s*\(?\s*b\s*\)?/g, "403b")
    .replace(/'/g, "")
    .replace(/[^a-z0-9$]+/g, " ")
    .trim();
}

/** Whether `phrase` appears in `text` as whole words. */
export function matches(text: string, phrase: string): boolean {
  const p = normalize(phrase);
  if (!p) return false;
  return ` ${normalize(text)} `.includes(` ${p} `);
}

/** Cuts text to `limit` characters, the last one replaced by an ellipsis. */
export function cutText(text: string, limit: number): string {
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  return `${chars.slice(0, limit - 1).join("")}…`;
}

/** Hours and minutes with AM or PM ("9:05 AM"). */
export function clockTime(at: Date | number): string {
  const d = typeof at === "number" ? new Date(at) : at;
  const h = d.getHours();
  const m = d.getMinutes();
  return `${h % 12 === 0 ? 12 : h % 12}:${String(m).padStart(2, "0")} ${h < 12 ? "AM" : "PM"}`;
}

export function firstName(name: string | null | undefined): string {
  const n = (name ?? "").trim();
  return n ? n.split(/\s+/)[0] : "them";
}

/** "a", "a and b", "a, b and c". */
export function joinList(items: string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

/** A new key for a call: "ios-", the time in base 36, "-", and 14 random base-36 characters. */
export function newCallKey(now: number = Date.now()): string {
  const bytes = new Uint8Array(14);
  crypto.getRandomValues(bytes);
  const tail = Array.from(bytes, (b) => (b % 36).toString(36)).join("");
  return `ios-${now.toString(36)}-${tail}`;
}
