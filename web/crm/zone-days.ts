// Calendar days in a time zone, as the instants that bound them, and the zone's offsets from UTC
// over a window. Days are not 24 hours long where clocks change, so every screen that groups or
// filters by the agent's day takes its bounds from here rather than adding hours.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

const formats = new Map<string, Intl.DateTimeFormat>();
function wallFormat(zone: string): Intl.DateTimeFormat {
  let f = formats.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    formats.set(zone, f);
  }
  return f;
}

function wallParts(t: number, zone: string): number[] {
  const parts = wallFormat(zone).formatToParts(new Date(t));
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? 0);
  return [get("year"), get("month"), get("day"), get("hour") % 24, get("minute"), get("second")];
}

/** The zone's offset from UTC at instant `t`, in minutes (east positive: Tokyo is 540). */
export function zoneOffsetMinutes(t: number, zone: string): number {
  const [y, mo, d, h, mi, s] = wallParts(t, zone);
  const wallAsUtc = Date.UTC(y, mo - 1, d, h, mi, s);
  return Math.round((wallAsUtc - Math.floor(t / 1000) * 1000) / MINUTE);
}

/** The calendar day of instant `t` in the zone, as YYYY-MM-DD. */
export function zoneDayKey(t: number, zone: string): string {
  const [y, mo, d] = wallParts(t, zone);
  return `${String(y).padStart(4, "0")}-${String(mo).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}

/** The first minute whose day in the zone is `key` or later, searched near that day's UTC midnight. */
function startOfDay(key: string, zone: string): number {
  const utcMidnight = Date.parse(`${key}T00:00:00Z`);
  // No zone is more than 14 hours from UTC; a day starts within 15 hours of its UTC midnight.
  let lo = (utcMidnight - 15 * HOUR) / MINUTE;
  let hi = (utcMidnight + 15 * HOUR) / MINUTE;
  while (lo < hi) {
    const mid = Math.floor((lo + hi) / 2);
    if (zoneDayKey(mid * MINUTE, zone) >= key) hi = mid;
    else lo = mid + 1;
  }
  return lo * MINUTE;
}

function nextKey(key: string): string {
  return new Date(Date.parse(`${key}T12:00:00Z`) + 24 * HOUR).toISOString().slice(0, 10);
}

export interface ZoneDay {
  /** YYYY-MM-DD in the zone. */
  key: string;
  /** The day's first instant and the next day's first, in milliseconds. */
  from: number;
  to: number;
}

/** The day holding instant `t` in the zone. */
export function dayBounds(t: number, zone: string): ZoneDay {
  const key = zoneDayKey(t, zone);
  return { key, from: startOfDay(key, zone), to: startOfDay(nextKey(key), zone) };
}

/** `count` consecutive days in the zone, the first holding instant `t`. */
export function daysFrom(t: number, zone: string, count: number): ZoneDay[] {
  const out: ZoneDay[] = [];
  let key = zoneDayKey(t, zone);
  let from = startOfDay(key, zone);
  for (let i = 0; i < count; i++) {
    const next = nextKey(key);
    const to = startOfDay(next, zone);
    out.push({ key, from, to });
    key = next;
    from = to;
  }
  return out;
}

export interface OffsetSpan {
  /** From this instant (ISO, UTC) on, until the next span, the zone is `minutes` from UTC. */
  from: string;
  minutes: number;
}

/**
 * The zone's offsets over [from, to): the first span starts at `from`, and a new one at each
 * change of the clocks (found to the minute). Clocks change at most a few times a year, so
 * checking each hour finds them.
 */
export function offsetSpans(from: number, to: number, zone: string): OffsetSpan[] {
  let current = zoneOffsetMinutes(from, zone);
  const spans: OffsetSpan[] = [{ from: new Date(from).toISOString(), minutes: current }];
  for (let t = from + HOUR; t < to + HOUR; t += HOUR) {
    const at = Math.min(t, to);
    const minutes = zoneOffsetMinutes(at, zone);
    if (minutes === current) continue;
    let lo = Math.floor((at - HOUR) / MINUTE);
    let hi = Math.ceil(at / MINUTE);
    while (hi - lo > 1) {
      const mid = Math.floor((lo + hi) / 2);
      if (zoneOffsetMinutes(mid * MINUTE, zone) === current) lo = mid;
      else hi = mid;
    }
    spans.push({ from: new Date(hi * MINUTE).toISOString(), minutes });
    current = minutes;
  }
  return spans;
}

/** Items grouped under the days that hold them, in the days' order; days with none are left out. */
export function groupByDay<T>(items: readonly T[], instant: (item: T) => number, days: readonly ZoneDay[]): { day: ZoneDay; items: T[] }[] {
  return days
    .map((day) => ({
      day,
      items: items.filter((it) => instant(it) >= day.from && instant(it) < day.to).sort((a, b) => instant(a) - instant(b)),
    }))
    .filter((g) => g.items.length > 0);
}
