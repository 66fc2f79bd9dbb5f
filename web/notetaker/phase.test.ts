import { describe, expect, it } from "vitest";
import { initialScreen, listeningPhase, phaseReducer, type PhaseEvent, type ScreenState } from "./phase";

const at = (phase: ScreenState["phase"], message: string | null = null): ScreenState => ({ phase, message, blocked: null });

describe("the screen's phases", () => {
  it.each([
    [true, false, "live"],
    [false, true, "who"],
    [false, false, "starting"],
    [true, true, "live"],
  ] as const)("opening with a live call %s and ask %s starts at %s", (live, ask, phase) => {
    expect(initialScreen(live, ask).phase).toBe(phase);
  });

  const table: [string, ScreenState, PhaseEvent, ScreenState][] = [
    ["a restart clears the reason and the block", { phase: "cant", message: "x", blocked: { kind: "mic", detail: "" } }, { type: "restart" }, at("starting")],
    ["a session opens at the notice", at("starting"), { type: "opened", to: "notice" }, at("notice")],
    ["recovery's news stays while the session opens", at("starting", "Your last call was cut off. It's saved."), { type: "opened", to: "notice" }, at("notice", "Your last call was cut off. It's saved.")],
    ["a refused start says why", at("starting"), { type: "start-failed", message: "No." }, at("start-error", "No.")],
    ["a blocked microphone ends at cant", at("live"), { type: "blocked", kind: "mic", detail: "" }, { phase: "cant", message: null, blocked: { kind: "mic", detail: "" } }],
    ["a stopped call without a client asks who", at("live"), { type: "stopped", asking: "client" }, at("client")],
    ["an advisor's stopped call asks the outcome", at("live"), { type: "stopped", asking: "outcome" }, at("outcome")],
    ["saving shows saving", at("outcome"), { type: "saving" }, at("saving")],
    ["a saved note says what was saved", at("saving"), { type: "saved", ok: true, message: "Saved: the note." }, at("saved", "Saved: the note.")],
    ["a failed save keeps the reason", at("saving"), { type: "saved", ok: false, message: "Could not save the notes." }, at("save-error", "Could not save the notes.")],
    ["back to who for a new call", at("saved", "Saved."), { type: "ask-who" }, at("who")],
    ["a message alone leaves the phase", at("notice"), { type: "say", message: "m" }, at("notice", "m")],
  ];
  it.each(table)("%s", (_name, from, ev, to) => expect(phaseReducer(from, ev)).toEqual(to));

  it.each([
    ["live", "live"],
    ["starting", "opening"],
    ["notice", "opening"],
    ["who", "opening"],
    ["outcome", "idle"],
    ["cant", "idle"],
    ["file", "idle"],
  ] as const)("%s shows the header as %s", (phase, shown) => expect(listeningPhase(phase)).toBe(shown));
});
