// Times for booking: the advisors book in Eastern time; the agent sees times in their own zone,
// with Eastern (and the client's zone) beside it when they differ.
import type { Slot } from "./types";
import { dayBounds } from "./zone-days";

export const ADVISOR_ZONE = "America/New_York";

export function agentZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || ADVISOR_ZONE;
  } catch {
    return ADVISOR_ZONE;
  }
}

/** The main time zone of each state (the one most of its people live in). */
export const STATE_ZONE: Record<string, string> = {
  AL: "America/Chicago", AK: "America/Anchorage", AZ: "America/Phoenix", AR: "America/Chicago",
  CA: "America/Los_Angeles", CO: "America/Denver", CT: "America/New_York", DE: "America/New_York",
  DC: "America/New_York", FL: "America/New_York", GA: "America/New_York", HI: "Pacific/Honolulu",
  ID: "America/Boise", IL: "America/Chicago", IN: "America/Indiana/Indianapolis", IA: "America/Chicago",
  KS: "America/Chicago", KY: "America/New_York", LA: "America/Chicago", ME: "America/New_York",
  MD: "America/New_York", MA: "America/New_York", MI: "America/Detroit", MN: "America/Chicago",
  MS: "America/Chicago", MO: "America/Chicago", MT: "America/Denver", NE: "America/Chicago",
  NV: "America/Los_Angeles", NH: "America/New_York", NJ: "America/New_York", NM: "America/Denver",
  NY: "America/New_York", NC: "America/New_York", ND: "America/Chicago", OH: "America/New_York",
  OK: "America/Chicago", OR: "America/Los_Angeles", PA: "America/New_York", RI: "America/New_York",
  SC: "America/New_York", SD: "America/Chicago", TN: "America/Chicago", TX: "America/Chicago",
  UT: "America/Denver", VT: "America/New_York", VA: "America/New_York", WA: "America/Los_Angeles",
  WV: "America/New_York", WI: "America/Chicago", WY: "America/Denver",
};

const formats = new Map<string, Intl.DateTimeFormat>();
function fmt(zone: string, opts: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = zone + JSON.stringify(opts);
  let f = formats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", { timeZone: zone, ...opts });
    formats.set(key, f);
  }
  return f;
}

export function formatTime(iso: string, zone: string): string {
  return fmt(zone, { hour: "numeric", minute: "2-digit" }).format(new Date(iso));
}

export function formatDay(iso: string, zone: string): string {
  return fmt(zone, { weekday: "short", month: "short", day: "numeric" }).format(new Date(iso));
}

export function formatWhen(iso: string, zone: string = agentZone()): string {
  return `${formatDay(iso, zone)}, ${formatTime(iso, zone)}`;
}

export function zoneName(iso: string, zone: string): string {
  const part = fmt(zone, { timeZoneName: "short" })
    .formatToParts(new Date(iso))
    .find((p) => p.type === "timeZoneName");
  return part?.value ?? zone;
}

/** The calendar day of an instant in a zone, as YYYY-MM-DD. */
export function dayKey(iso: string, zone: string): string {
  const parts = fmt(zone, { year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(new Date(iso));
  const get = (t: string) => parts.find((p) => p.type === t)?.value ?? "";
  return `${get("year")}-${get("month")}-${get("day")}`;
}

function offsetAt(iso: string, zone: string): string {
  return `${formatTime(iso, zone)} ${dayKey(iso, zone)}`;
}

export interface SlotLabel {
  day: string;
  time: string;
  /** The Eastern time when the agent's zone shows a different clock, e.g. "11:00 AM ET". */
  eastern: string | null;
  /** The client's time when their zone differs from both, e.g. "8:00 AM PST for them". */
  client: string | null;
}

export function slotLabel(at: string, agent: string, clientState?: string | null): SlotLabel {
  const eastern = offsetAt(at, agent) === offsetAt(at, ADVISOR_ZONE) ? null : `${formatTime(at, ADVISOR_ZONE)} ET`;
  const clientZone = clientState ? STATE_ZONE[clientState.toUpperCase()] : undefined;
  let client: string | null = null;
  if (clientZone && offsetAt(at, clientZone) !== offsetAt(at, agent) && offsetAt(at, clientZone) !== offsetAt(at, ADVISOR_ZONE))
    client = `${formatTime(at, clientZone)} ${zoneName(at, clientZone)} for them`;
  return { day: formatDay(at, agent), time: formatTime(at, agent), eastern, client };
}

/** An Eastern wall time ("2026-03-10T10:00") as the instant it names. */
export function easternWallToIso(wall: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(wall);
  if (!m) throw new Error(`not a wall time: ${wall}`);
  const [y, mo, d, h, mi] = m.slice(1).map(Number);
  let guess = Date.UTC(y, mo - 1, d, h + 5, mi);
  const shown = Number(fmt(ADVISOR_ZONE, { hour: "numeric", hourCycle: "h23" }).format(new Date(guess)));
  if (shown !== h) guess -= (shown - h) * 3600_000;
  return new Date(guess).toISOString();
}

/** The open times the advisors keep: weekdays 9:00 to 16:00 Eastern, next 14 days, 30 minutes ahead. */
export function offeredSlots(now: number): Slot[] {
  const out: Slot[] = [];
  const today = dayKey(new Date(now).toISOString(), ADVISOR_ZONE);
  const base = Date.parse(`${today}T12:00:00Z`);
  for (let i = 0; i <= 14; i++) {
    const date = new Date(base + i * 86_400_000).toISOString().slice(0, 10);
    const weekday = new Date(`${date}T12:00:00Z`).getUTCDay();
    if (weekday === 0 || weekday === 6) continue;
    for (let h = 9; h <= 16; h++) {
      const wall = `${date}T${String(h).padStart(2, "0")}:00`;
      const at = easternWallToIso(wall);
      const t = Date.parse(at);
      if (t >= now + 30 * 60_000 && t < now + 14 * 86_400_000) out.push({ slot: wall, at });
    }
  }
  return out;
}

/** Slots grouped by the agent's calendar day, in order. */
export function slotsByDay(slots: Slot[], zone: string): { day: string; label: string; slots: Slot[] }[] {
  const groups: { day: string; label: string; slots: Slot[] }[] = [];
  for (const s of slots) {
    const day = dayKey(s.at, zone);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.slots.push(s);
    else groups.push({ day, label: formatDay(s.at, zone), slots: [s] });
  }
  return groups;
}

/** The agent's own calendar day around `now`, in their zone, as the instants that bound it. */
export function agentDay(now: Date = new Date(), zone: string = agentZone()): { from: string; to: string } {
  const d = dayBounds(now.getTime(), zone);
  return { from: new Date(d.from).toISOString(), to: new Date(d.to).toISOString() };
}
