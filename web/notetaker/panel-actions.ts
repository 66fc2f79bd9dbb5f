// The shell's small call panel and what it asks of the page: its Pause, Stop and Open act exactly as
// the live screen's own buttons, its cut-off card resumes, files or closes the held call, and a
// quit during a call saves the call before the program ends.
import { macFront, macJournal, macPanelCutOff, macQuitSaved, onMacAudio, type AudioEvent } from "../bridge";
import type { NotetakerApi } from "./api";
import { getLiveCall, stopLiveCall, toggleLivePause } from "./live-call";
import { openNotetaker } from "./open";
import { ADD_FAILED_NOTE, CUT_OFF_TAG, fileFromJournal, othersText, resumeText, type CutOffCard } from "./recovery";
import { callSummary, saveNotes } from "./save";

/** What the panel's cut-off card shows: the card with its texts, which the page owns. */
export function cutOffPanelFields(card: CutOffCard, now = Date.now()): Record<string, unknown> {
  return {
    sessionId: card.sessionId,
    client: card.client,
    ahead: card.ahead,
    resumeUntil: card.resumeUntil,
    at: card.at,
    tag: CUT_OFF_TAG,
    resume: resumeText(card.resumeUntil, now),
    others: othersText(card.ahead) ?? "",
    note: card.note ?? "",
  };
}

let shownCard: CutOffCard | null = null;

/** Puts a cut-off card in the panel (the page draws no copy of its own inside the shell). */
export function showCutOffCard(card: CutOffCard): void {
  shownCard = card;
  void macPanelCutOff(cutOffPanelFields(card));
}

let liveStop: (() => void) | null = null;
let stopWanted = false;

/** The live screen lends its own "Stop and save" to the panel while it shows; returns the release. */
export function lendLiveStop(stop: () => void): () => void {
  liveStop = stop;
  if (stopWanted) {
    stopWanted = false;
    stop();
  }
  return () => {
    if (liveStop === stop) liveStop = null;
  };
}

export interface PanelDeps {
  api: NotetakerApi;
  userId: string;
}

/** Pause and resume as the panel says; the panel may lag the page by a moment, so never a blind toggle. */
export function setPaused(want: boolean): void {
  const c = getLiveCall();
  if (c && (c.pausedAt !== null) !== want) toggleLivePause();
}

function stopFromPanel(): void {
  if (!getLiveCall()) return;
  // The outcome and client questions follow in the main window.
  void macFront();
  if (liveStop) {
    liveStop();
    return;
  }
  stopWanted = true;
  openNotetaker({});
}

async function addRest(deps: PanelDeps, sessionId: string): Promise<void> {
  const entry = (await macJournal.list()).find((e) => e.sessionId === sessionId);
  // Gone from the journal: filed already, nothing left to add.
  const ok = entry ? await fileFromJournal(deps.api, deps.userId, entry) : true;
  if (!ok && shownCard?.sessionId === sessionId) showCutOffCard({ ...shownCard, note: ADD_FAILED_NOTE });
  else if (shownCard?.sessionId === sessionId) shownCard = null;
}

/** A quit during the call: stop it and save it as it stands (no questions: the program is ending). */
export async function saveForQuit(deps: PanelDeps): Promise<void> {
  try {
    const c = getLiveCall();
    if (!c) return;
    const result = await stopLiveCall("quit");
    if (!result || result.sessionId.startsWith("sample-")) return;
    await result.settleConsent();
    const name = result.snapshot.clientName;
    await saveNotes({
      api: deps.api,
      userId: deps.userId,
      sessionId: result.sessionId,
      key: result.key,
      local: result.local,
      clientId: result.snapshot.clientId,
      clientName: name,
      summary: callSummary(result, name),
      outcome: null,
      consent: result.snapshot.consent,
      noticeVersion: result.snapshot.noticeVersion,
      startedAt: result.startedAt,
      stoppedAt: result.stoppedAt,
    });
  } catch (err) {
    // The journal still holds the call; the next start files it.
    console.warn("kiv-notetaker: saving the call before quitting failed", err);
  } finally {
    void macQuitSaved();
  }
}

/** Acts on one panel or window event of the shell. */
export function panelEvent(deps: PanelDeps, ev: AudioEvent): void {
  if (ev.type === "window" && ev.action === "quit") {
    void saveForQuit(deps);
    return;
  }
  if (ev.type !== "panel") return;
  const session = typeof ev.sessionId === "string" ? ev.sessionId : "";
  switch (ev.action) {
    case "pause":
      return setPaused(true);
    case "resume":
      return setPaused(false);
    case "stop":
      return stopFromPanel();
    case "window":
      void macFront();
      if (getLiveCall()) openNotetaker({});
      return;
    case "cut-off-add":
      if (session) void addRest(deps, session);
      return;
    case "cut-off-close":
    case "cut-off-resume":
      if (shownCard?.sessionId === session) shownCard = null;
      return;
  }
}

/** Listens to the shell for the panel's actions; returns the stop function. */
export function listenPanelActions(deps: PanelDeps): () => void {
  return onMacAudio((ev) => panelEvent(deps, ev));
}
