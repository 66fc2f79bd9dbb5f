// A stand-in for the shell as the note-taker screens see it, placed on the window before any page
// script: the IPC object with a scripted note-taker engine and a session journal. Engine and
// journal live in localStorage ("fake-engine"), so they outlive a page reload the way the shell's
// do. Tests drive it through window.__fakeEngine.
export function fakeEngine() {
  const KEY = "fake-engine";
  const handlers = new Map();
  const load = () => {
    try {
      return JSON.parse(localStorage.getItem(KEY)) ?? null;
    } catch {
      return null;
    }
  };
  const state = () => load() ?? { running: false, current: null, nextId: 0, journal: {}, requests: [] };
  const save = (s) => localStorage.setItem(KEY, JSON.stringify(s));
  const emit = (payload) => handlers.get("kiv-audio")?.forEach((h) => h(payload));
  const entryOf = (s, id) => (s.journal[id] ??= { sessionId: id, meta: null, at: Date.now(), lines: [], segments: {}, flags: {} });
  const audio = (req) => {
    const s = state();
    s.requests.push(req.op);
    let reply = { ok: true };
    switch (req.op) {
      case "status":
        reply = { ok: true, supported: true, platform: "linux", mic: s.mic ?? "granted", speech: "granted", onDevice: true, running: s.running };
        break;
      case "start":
        s.lastStart = req;
        if (s.running) setTimeout(() => emit({ type: "state", state: "listening", source: "fake" }), 0);
        else {
          s.running = true;
          setTimeout(() => emit({ type: "state", state: "starting" }), 0);
          // A test that plays the first model download itself keeps the engine starting.
          if (!s.holdStart) setTimeout(() => emit({ type: "state", state: "listening", source: "fake" }), 20);
        }
        break;
      case "stop": {
        s.running = false;
        // The engine's last lines come only in the reply, as the real engine's do when the sentence
        // being spoken at Stop closes then; a withheld reply never comes.
        const last = (s.atStop ?? []).map((l) => ({ ...l, final: true }));
        if (s.current) entryOf(s, s.current).lines.push(...last);
        s.atStop = [];
        if (s.withholdStop) {
          save(s);
          return new Promise(() => {});
        }
        setTimeout(() => emit({ type: "state", state: "stopped" }), 0);
        reply = { ok: true, lines: last };
        break;
      }
      case "journalOpen": {
        const e = entryOf(s, req.sessionId);
        e.meta = req.meta ?? null;
        s.current = req.sessionId;
        break;
      }
      case "journalSegment":
        entryOf(s, req.sessionId).segments[req.seq] = { seq: req.seq, text: req.text, atMs: req.atMs, acked: false };
        break;
      case "journalAck": {
        const seg = entryOf(s, req.sessionId).segments[req.seq];
        if (seg) seg.acked = true;
        break;
      }
      case "journalMark":
        Object.assign(entryOf(s, req.sessionId).flags, req.patch);
        break;
      case "journalStop":
        entryOf(s, req.sessionId).flags.stopped = true;
        if (s.current === req.sessionId) s.current = null;
        break;
      case "journalDone":
        delete s.journal[req.sessionId];
        break;
      case "journals":
        reply = {
          ok: true,
          journals: Object.values(s.journal).map((e) => ({
            sessionId: e.sessionId,
            meta: e.meta,
            at: e.at,
            stopped: !!e.flags.stopped,
            ended: !!e.flags.ended,
            draft: e.flags.last_draft ?? null,
            hold: e.flags.cut_off_hold ?? null,
            live: s.running && s.current === e.sessionId,
            lines: e.lines,
            unacked: Object.values(e.segments).filter((g) => !g.acked).map(({ seq, text, atMs }) => ({ seq, text, atMs })),
          })),
        };
        break;
      case "openSettings":
        s.requests.push(`openSettings:${req.pane}`);
        break;
      case "pause":
      case "resume":
      case "panelCutOff":
        // The shell's call panel shows the card; the test reads what it was given.
        s.panelCard = req;
        break;
      case "panel":
      case "panelHide":
      case "front":
        break;
      default:
        reply = { ok: false, reason: `unknown op ${req.op}` };
    }
    save(s);
    return reply;
  };
  window.__KIV__ = {
    invoke: async (command, args) => {
      if (command === "kiv_audio") return audio(args.req);
      if (command === "app.name") return "Kiv Desk";
      if (command === "app.version") return "3.1.0";
      if (command === "kiv_link_take" || command === "kiv_auth_take") return [];
      if (command === "kiv_update_status") return { state: "none", version: null };
      if (command === "kiv_google_ready") return false;
      throw new Error(`unknown command ${command}`);
    },
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  };
  window.__fakeEngine = {
    state,
    /** One transcript line from the engine: kept in the journal of the open entry, then emitted. */
    line(side, text, final = true) {
      const s = state();
      // A final line finishes the open draft of its side; anything else takes a new id.
      const draft = s.draft?.[side];
      const id = draft ?? s.nextId++;
      s.draft = { ...s.draft, [side]: final ? undefined : id };
      const atMs = id * 1500;
      if (final && s.current) entryOf(s, s.current).lines.push({ id, side, text, atMs, final: true });
      save(s);
      emit({ type: "line", id, side, text, final, atMs });
      return id;
    },
    /** The line the engine finishes at "stop" and gives only in its reply (it finishes the side's
     * open draft when there is one). */
    atStop(side, text) {
      const s = state();
      const id = s.draft?.[side] ?? s.nextId++;
      s.draft = { ...s.draft, [side]: undefined };
      s.atStop = [...(s.atStop ?? []), { id, side, text, atMs: id * 1500 }];
      save(s);
      return id;
    },
    /** "stop" gets no reply at all (an engine that hangs). */
    withholdStop(hold = true) {
      const s = state();
      s.withholdStop = hold;
      save(s);
    },
    /** The microphone consent "status" reports. */
    setMic(mic) {
      const s = state();
      s.mic = mic;
      save(s);
    },
    /** The next start stays at "starting" until the test says otherwise. */
    holdStart(hold = true) {
      const s = state();
      s.holdStart = hold;
      save(s);
    },
    levels(them, you) {
      emit({ type: "levels", them, you, paused: false });
    },
    emit,
    /** The program closed mid-call: the engine is gone, its journal stays. */
    exit() {
      const s = state();
      s.running = false;
      s.current = null;
      save(s);
    },
    /** Entries as a cut-off run left them: engine not running. */
    seed(journal) {
      const s = state();
      s.running = false;
      s.current = null;
      for (const e of journal) s.journal[e.sessionId] = e;
      save(s);
    },
  };
}
