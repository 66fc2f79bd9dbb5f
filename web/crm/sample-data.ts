// The built-in sample book: 17 clients, 7 open signals and 4 deals in progress, dated from the
// moment it is made so the sample always looks like today.
import type {
  Activity, BookingOptions, CallFlow, ClientProfile, ClientRow, Deal, Meeting, Prospect, Signal, SignalsPayload, Stage,
  Thread, Tier,
} from "./types";
import { offeredSlots } from "./times";

const DAY = 86_400_000;
const HOUR = 3_600_000;

export const SAMPLE_STAGES: Stage[] = (
  [
    ["new", "New"], ["appointment_set", "Appointment set"], ["reschedule", "Reschedule"], ["no_show", "No-show"],
    ["first_call_done", "First call done"], ["second_call", "Second call"], ["third_call", "Third call"],
    ["signed", "Signed"], ["funded", "Funded"], ["lost", "Lost"], ["disqualified", "Disqualified"], ["nurture", "Nurture"],
  ] as const
).map(([stageKey, label], position) => ({
  stageKey, label, position, isFinal: stageKey === "funded" || stageKey === "lost" || stageKey === "disqualified",
}));

const PEOPLE: [string, string, string, string, string][] = [
  ["Linda", "Alvarez", "(941) 555-0142", "Sarasota", "FL"],
  ["Robert", "Bennett", "(352) 555-0178", "Ocala", "FL"],
  ["Patricia", "Caldwell", "(972) 555-0110", "Plano", "TX"],
  ["James", "Dawson", "(614) 555-0133", "Columbus", "OH"],
  ["Barbara", "Ellison", "(610) 555-0195", "Allentown", "PA"],
  ["Michael", "Fletcher", "(480) 555-0107", "Mesa", "AZ"],
  ["Carol", "Garrison", "(919) 555-0164", "Raleigh", "NC"],
  ["William", "Holloway", "(478) 555-0121", "Macon", "GA"],
  ["Susan", "Ingram", "(616) 555-0188", "Grand Rapids", "MI"],
  ["Richard", "Jennings", "(865) 555-0150", "Knoxville", "TN"],
  ["Donna", "Kessler", "(804) 555-0117", "Richmond", "VA"],
  ["Thomas", "Lambert", "(210) 555-0126", "San Antonio", "TX"],
  ["Sharon", "Maddox", "(941) 555-0183", "Venice", "FL"],
  ["Charles", "Norwood", "(614) 555-0169", "Dublin", "OH"],
  ["Nancy", "Ortega", "(480) 555-0102", "Tempe", "AZ"],
  ["Gary", "Prescott", "(919) 555-0147", "Cary", "NC"],
  ["Deborah", "Quinlan", "(610) 555-0135", "Bethlehem", "PA"],
];

const POLICIES = [
  "Fixed annuity, Athene", "MYGA 5-year, Global Atlantic", "Term life 20-year, Protective", "Whole life, Mutual of Omaha",
  "IUL, Nationwide", "Fixed indexed annuity, Allianz", "Final expense, Aetna",
];

function id(prefix: string, n: number): string {
  return `5a3e0000-0000-4000-8000-${prefix}${String(n).padStart(12 - prefix.length, "0")}`;
}

function flow(first: string, topic: string): CallFlow {
  return {
    opener: `Hi ${first}, this is about your ${topic}. There is a date coming up you should know about.`,
    qualifies: ["Is this still the right number and address?", "Is the money still where it was?", "Who else helps you decide?"],
    offer: "Book a short call with a retirement income planner.",
    declines: ["I'm happy with what I have.", "I don't have time for this."],
    declineReason: "Most people say no because it sounds like a sales call.",
    declineOutcome: "Mark why, and the signal leaves your list.",
    pivot: "If now is not good, ask when a better time would be.",
  };
}

export interface SampleBook {
  payload: SignalsPayload;
  booking: BookingOptions;
  meetings: Meeting[];
  prospects: Prospect[];
  threads: Thread[];
  activity: Activity;
}

export function sampleBook(now: number = Date.now()): SampleBook {
  const iso = (t: number) => new Date(t).toISOString();
  const date = (t: number) => iso(t).slice(0, 10);
  const nice = (t: number) => new Date(t).toLocaleDateString("en-US", { month: "short", day: "numeric", timeZone: "UTC" });

  const signalSpecs: [number, Tier, number, string, string, string][] = [
    [0, "act_now", 5, "annuity_guarantee_end", "Rate guarantee ends", "Fixed annuity"],
    [1, "act_now", 9, "policy_term", "Term conversion window closes", "Term life"],
    [2, "act_now", 12, "email_reply", "Replied to your email on", "Retirement income"],
    [3, "this_month", 21, "date_of_birth", "Turns 65 on", "Medicare"],
    [4, "this_month", 26, "policy_issue_date", "Policy anniversary", "Whole life"],
    [5, "this_month", 34, "annuity_guarantee_end", "Rate guarantee ends", "Fixed annuity"],
    [6, "watch", 75, "beneficiaries", "Beneficiaries last updated 2009; review by", "Term life"],
  ];
  const signals: Signal[] = signalSpecs.map(([p, tier, days, kind, head, product], i) => {
    const [first, last, phone] = PEOPLE[p];
    const end = now + days * DAY;
    const start = tier === "watch" ? now + 30 * DAY : now - 20 * DAY;
    const event = kind === "email_reply" ? now - DAY : end;
    return {
      id: id("51", i + 1), clientId: id("c1", p + 1), name: `${first} ${last}`, tier, isSample: true,
      age: 58 + ((p * 7) % 15), phone, headline: `${head} ${nice(event)}`, topic: kind, policyLine: POLICIES[p % POLICIES.length],
      productLabel: product, worth: "A date in their file makes this the right week to call.",
      explanation: "The sample shows how a signal explains itself: what changed, when, and why it matters to them.",
      example: `"${first}, there is a date on your ${product.toLowerCase()} coming up, and I'd like you to hear about it from us first."`,
      eventDate: date(event), windowStart: date(start), windowEnd: date(end), daysLeft: days,
      totalDays: Math.round((end - start) / DAY), windowRemainingFraction: Math.min(1, days / Math.max(1, (end - start) / DAY)),
      beforeWindow: start > now, cooling: false, ruleLine: "Sample rule",
      facts: [{ kind, source: kind === "email_reply" ? "client_answer" : "crm_book", asOf: date(now - 3 * DAY), text: `${head} ${nice(event)}`, sourceLabel: kind === "email_reply" ? "Their email" : "Your book" }],
      flow: flow(first, product.toLowerCase()),
      declineReasons: [
        { code: "not_interested", label: "Not interested" },
        { code: "has_advisor", label: "Already has someone" },
        { code: "call_later", label: "Bad time, call later" },
        { code: "wrong_number", label: "Wrong number" },
      ],
    };
  });

  const hour = now - (now % HOUR);
  const dealSpecs: [number, Deal["stageKey"], number | null, string | null][] = [
    [7, "no_show", now - 2 * DAY, null],
    [8, "appointment_set", hour + 3 * HOUR, null],
    [9, "reschedule", null, null],
    [10, "appointment_set", hour + 2 * DAY, null],
  ];
  const deals: Deal[] = dealSpecs.map(([p, stageKey, at], i) => ({
    id: id("d1", i + 1), clientName: `${PEOPLE[p][0]} ${PEOPLE[p][1]}`, clientId: id("c1", p + 1), stageKey,
    appointmentAt: at === null ? null : iso(at), appointmentCanceledAt: null, stageUpdatedAt: iso(now - (i + 1) * 5 * HOUR),
    createdAt: iso(now - (i + 2) * DAY), followUpAt: null, nurtureDue: null, lostReason: null,
    closerName: i % 2 ? "Marcus Hale" : "Dana Whitfield", signalHeadline: "Rate guarantee ending", note: null, state: PEOPLE[p][4],
  }));

  const openIds = new Set(signals.map((s) => s.clientId));
  const clients: ClientRow[] = PEOPLE.map(([first, last, phone, city, state], p) => ({
    id: id("c1", p + 1), name: `${first} ${last}`, policy: POLICIES[p % POLICIES.length],
    nextMoment: `Policy review ${nice(now + (30 + p * 11) * DAY)}`, status: (openIds.has(id("c1", p + 1)) ? "Signal open" : "Watching") as ClientRow["status"],
    email: `${first.toLowerCase()}.${last.toLowerCase()}@sample.invalid`, phone, city, state,
  })).sort((a, b) => a.name.split(" ")[1].localeCompare(b.name.split(" ")[1]));

  const prospects: Prospect[] = dealSpecs.map(([p]) => ({
    id: id("e1", p + 1), first_name: PEOPLE[p][0], last_name: PEOPLE[p][1], phone: PEOPLE[p][2], email: null,
    city: PEOPLE[p][3], state: PEOPLE[p][4], created_at: iso(now - 10 * DAY),
  }));
  const meetings: Meeting[] = dealSpecs
    .filter(([, , at]) => at !== null)
    .map(([p, , at], i) => ({
      id: id("f1", i + 1), prospect_id: id("e1", p + 1), title: `Call with ${PEOPLE[p][0]} ${PEOPLE[p][1]}`,
      meeting_at: iso(at!), duration_minutes: 45, meeting_type: "phone", status: at! < now ? "no_show" : "scheduled",
      booked_by_ai: false, notes: null, prospects: { first_name: PEOPLE[p][0], last_name: PEOPLE[p][1] },
    }));
  const todayCalls = meetings
    .filter((m) => new Date(m.meeting_at).toDateString() === new Date(now).toDateString())
    .map((m) => ({
      id: m.id, at: m.meeting_at, title: m.title, prospectId: m.prospect_id,
      clientName: `${m.prospects?.first_name} ${m.prospects?.last_name}`, phone: null, dealId: null, stageKey: "appointment_set", clientId: null,
    }));
  const threads: Thread[] = [
    {
      id: id("a1", 1), kind: "sms", withName: `${PEOPLE[8][0]} ${PEOPLE[8][1]}`, subject: null, updatedAt: iso(now - 2 * HOUR),
      messages: [
        { from: "them", text: "Can we move our call to the afternoon?", at: iso(now - 3 * HOUR) },
        { from: "us", text: "Of course. Does 2 pm Thursday work?", at: iso(now - 2 * HOUR) },
      ],
    },
    {
      id: id("a1", 2), kind: "email", withName: `${PEOPLE[10][0]} ${PEOPLE[10][1]}`, subject: "Question about my annuity",
      updatedAt: iso(now - 26 * HOUR),
      messages: [{ from: "them", text: "What happens to my annuity when the guarantee ends?", at: iso(now - 26 * HOUR) }],
    },
  ];
  const slots = offeredSlots(now);
  return {
    payload: {
      book: { clientCount: clients.length, lastCheckedAt: iso(now), openSignalCount: signals.length, dealsInProgressCount: deals.length },
      signals, deals, stages: SAMPLE_STAGES, clients,
    },
    booking: {
      zone: "America/New_York",
      experts: [
        { id: id("b1", 1), name: "Dana Whitfield", slots },
        { id: id("b1", 2), name: "Marcus Hale", slots: slots.filter((_, i) => i % 2 === 1) },
      ],
    },
    meetings, prospects, threads,
    activity: { today: todayCalls, waiting: [] },
  };
}

export function sampleProfile(book: SampleBook, clientId: string): ClientProfile | null {
  const row = book.payload.clients.find((c) => c.id === clientId);
  if (!row) return null;
  const [firstName, ...rest] = row.name.split(" ");
  return {
    client: {
      id: row.id, firstName, lastName: rest.join(" "), name: row.name, phone: row.phone, email: row.email,
      city: row.city ?? null, state: row.state ?? null, birthDate: null, policy: row.policy, product: null, money: null,
      helpedWith: "Guaranteed income in retirement", nextMoment: row.nextMoment,
    },
    signals: book.payload.signals.filter((s) => s.clientId === clientId),
    deals: book.payload.deals.filter((d) => d.clientId === clientId),
    notes: [],
  };
}
