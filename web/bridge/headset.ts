/** The call setting "Headset: no echo to remove", kept on this device. Off (the default) means the
 * call may play from the PC's speakers, and the note-taker removes the client's voice from the
 * microphone side; on, the microphone is transcribed as it is captured. */
export const HEADSET_KEY = "kiv.headset";
export const HEADSET_LABEL = "Headset: no echo to remove";

export function readHeadset(): boolean {
  try {
    return localStorage.getItem(HEADSET_KEY) === "on";
  } catch {
    return false;
  }
}

export function saveHeadset(on: boolean): void {
  try {
    localStorage.setItem(HEADSET_KEY, on ? "on" : "off");
  } catch {
    // a full or blocked storage keeps the default
  }
}

/** The note-taker's "start" request: `echoCancel` is sent only to turn the canceller off. */
export function startRequest(language: string, headset: boolean = readHeadset()): { op: string; [key: string]: unknown } {
  return headset ? { op: "start", language, echoCancel: false } : { op: "start", language };
}
