// What the screen says when the note-taker cannot listen: a title, a plain body, and the settings
// pane that helps, per blocked kind.
import { desktopOs, IN_SHELL, withApp, type Blocked } from "../bridge";
import { NO_LISTENING_HERE } from "./transcriber";

export const MODEL_HOST_DOWN =
  "Kiv could not download its speech model: the download site cannot be reached from this PC. Check the internet connection and press Start listening again. If you already have the model file, see the README on putting it in place.";

export function cantText(kind: Blocked | "model", detail: string): { title: string; body: string; pane?: "microphone" | "system-audio" } {
  const windows = desktopOs() === "windows";
  switch (kind) {
    case "mic":
      return {
        title: "Turn on the microphone",
        body: windows
          ? withApp("{app} hears your side of the call through the microphone. In Windows Settings, Privacy & security, Microphone, turn on Let desktop apps access your microphone. Then press Start listening again.")
          : withApp("{app} hears your side of the call through the microphone. Check that a microphone is plugged in, turned on and not muted in the sound settings. Then press Start listening again."),
        pane: "microphone",
      };
    case "audio":
      return {
        title: "Let Kiv hear this PC's sound",
        body: withApp("{app} hears the client through the sound this PC plays. Check the sound settings that an output device is on, then press Start listening again."),
        pane: "system-audio",
      };
    case "speech":
      return {
        title: "Turn on speech recognition",
        body: withApp("{app} turns the call into text on this PC. Speech recognition is off, so it cannot take notes. Turn it on, then press Start listening again."),
        pane: "microphone",
      };
    case "model":
      return { title: "Kiv could not get its speech model", body: detail || MODEL_HOST_DOWN };
    default:
      return {
        title: "Kiv can't listen here",
        body: IN_SHELL ? withApp(detail || "{app} could not start listening on this PC. Close it, open it again and press Start listening.") : NO_LISTENING_HERE,
      };
  }
}

/** "download failed", "can't reach", name resolution: the model host is out of reach. */
export function modelFailureText(message: string): string {
  if (/download (failed|cut off)|resolve|connect|timed out|network|unreachable|ssl|tls/i.test(message)) return MODEL_HOST_DOWN;
  return `${message} Press Start listening to try again.`;
}
