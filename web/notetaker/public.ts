// What other areas may ask of the note-taker (they never reach into its other modules).
import { unsentNotes } from "./pending";

export { openNotetaker } from "./open";
export { UnfiledCallsPrompt } from "./unfiled-prompt";

/** The line a sign-out shows first when calls of this person are not on the server yet; null when
 * there are none. The notes stay on this PC under this person and are sent at their next sign-in. */
export function unsentCallsLine(userId: string | null | undefined): string | null {
  const n = unsentNotes(userId).length;
  if (!n) return null;
  return `${n === 1 ? "1 call is" : `${n} calls are`} not saved on the server yet. ${n === 1 ? "It stays" : "They stay"} on this PC and ${n === 1 ? "is" : "are"} saved the next time you sign in.`;
}
