// The note-taker's diagnostics: events of a session kept on the device under "kiv-nt-log:s:{id}",
// posted in batches to the server every 15 s. Sessions that stopped beating for 45 s are orphans
// (the page went away mid-call); 20 s without sound is logged as silence.

export const LOG_PREFIX = "kiv-nt-log:s:";
export const FLUSH_MS = 15000;
export const BEAT_MS = 15000;
export const ORPHAN_MS = 45000;
export const SILENCE_MS = 20000;
const MAX_KEPT = 300;

/** Loudness buckets: 0 at or below -60 dB, 1 to -45, 2 to -30, 3 to -15, 4 above. */
export function levelBucket(db: number): number {
  if (db <= -60) return 0;
  if (db <= -45) return 1;
  if (db <= -30) return 2;
  if (db <= -15) return 3;
  return 4;
}

export interface LogEvent {
  event: string;
  at: number;
  sessionId: string;
  surface: string;
  version: string;
  [key: string]: unknown;
}

interface Stored {
  beat: number;
  events: LogEvent[];
}

function store(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function read(key: string): Stored {
  try {
    const v = JSON.parse(store()?.getItem(key) ?? "null");
    if (v && Array.isArray(v.events)) return { beat: Number(v.beat) || 0, events: v.events };
  } catch {
    // a damaged log is started again
  }
  return { beat: 0, events: [] };
}

export interface Logger {
  log(event: string, fields?: Record<string, unknown>): void;
  levels(them: number, you: number): void;
  flush(): Promise<void>;
  close(cause?: string): Promise<void>;
}

export function createLogger(opts: {
  sessionId: string;
  surface: string;
  version: () => string;
  post: (events: LogEvent[]) => Promise<unknown>;
  now?: () => number;
}): Logger {
  const now = opts.now ?? Date.now;
  const key = `${LOG_PREFIX}${opts.sessionId}`;
  let lastSound = now();
  let silent = false;
  let lastBuckets = "";
  let lastBucketLog = 0;
  // Events wait in memory and reach the device's storage once a second at most: the live screen
  // logs often, and a storage write costs more than the event.
  let unsaved: LogEvent[] = [];
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  const persist = () => {
    saveTimer = null;
    const batch = unsaved;
    unsaved = [];
    write((s) => s.events.push(...batch));
  };
  const write = (mut: (s: Stored) => void) => {
    const s = read(key);
    mut(s);
    s.events = s.events.slice(-MAX_KEPT);
    try {
      store()?.setItem(key, JSON.stringify(s));
    } catch {
      // no room: the events are lost, the call goes on
    }
  };
  const log: Logger["log"] = (event, fields = {}) => {
    unsaved.push({ ...fields, event, at: now(), sessionId: opts.sessionId, surface: opts.surface, version: opts.version() });
    saveTimer ??= setTimeout(persist, 1000);
  };
  const flush = async () => {
    if (saveTimer) clearTimeout(saveTimer);
    persist();
    const s = read(key);
    if (!s.events.length) return;
    const batch = s.events;
    try {
      await opts.post(batch);
      write((cur) => {
        cur.events = cur.events.slice(batch.length);
      });
    } catch {
      // kept for the next flush
    }
  };
  const beat = () => write((s) => (s.beat = now()));
  // Whatever waits in memory when the page goes away is kept.
  const onHide = () => {
    if (saveTimer) clearTimeout(saveTimer);
    persist();
  };
  if (typeof window !== "undefined") window.addEventListener("pagehide", onHide);
  beat();
  const flushTimer = setInterval(() => void flush(), FLUSH_MS);
  const beatTimer = setInterval(beat, BEAT_MS);
  // Sessions of earlier page runs that stopped beating are posted as orphans and cleared.
  void postOrphans(opts.post, now, opts.sessionId);
  return {
    log,
    levels(them, you) {
      const t = now();
      if (them > -50 || you > -50) {
        lastSound = t;
        if (silent) log("sound_back");
        silent = false;
      } else if (!silent && t - lastSound >= SILENCE_MS) {
        silent = true;
        log("silence", { forMs: t - lastSound });
      }
      const buckets = `${levelBucket(them)}${levelBucket(you)}`;
      if (buckets !== lastBuckets && t - lastBucketLog >= 1000) {
        lastBuckets = buckets;
        lastBucketLog = t;
        log("levels", { them: levelBucket(them), you: levelBucket(you) });
      }
    },
    flush,
    async close(cause) {
      if (cause) log("stop", { cause });
      if (typeof window !== "undefined") window.removeEventListener("pagehide", onHide);
      clearInterval(flushTimer);
      clearInterval(beatTimer);
      await flush();
      if (!read(key).events.length) store()?.removeItem(key);
    },
  };
}

async function postOrphans(post: (events: LogEvent[]) => Promise<unknown>, now: () => number, current: string) {
  const s = store();
  if (!s) return;
  const keys: string[] = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k?.startsWith(LOG_PREFIX) && k !== `${LOG_PREFIX}${current}`) keys.push(k);
  }
  for (const k of keys) {
    const v = read(k);
    if (now() - v.beat < ORPHAN_MS) continue;
    try {
      await post(v.events.map((e) => ({ ...e, orphan: true })));
      s.removeItem(k);
    } catch {
      // tried again next time
    }
  }
}
