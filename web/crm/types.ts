// The records the CRM screens read, as the application server sends them.
import type { ClientNote, ClientRow } from "../server/records";

export type { ClientNote, ClientRow };

export type Tier = "act_now" | "this_month" | "watch";

export interface Fact {
  kind: string;
  source: "crm_book" | "client_answer";
  asOf: string;
  text: string;
  sourceLabel: string;
}

export interface CallFlow {
  opener: string;
  qualifies: string[];
  offer: string;
  declines: string[];
  declineReason: string;
  declineOutcome: string;
  pivot: string;
}

export interface Signal {
  id: string;
  clientId: string;
  name: string;
  tier: Tier;
  isSample: boolean;
  age: number | null;
  phone: string | null;
  headline: string;
  topic: string | null;
  policyLine: string | null;
  productLabel: string | null;
  worth: string | null;
  explanation: string | null;
  example: string | null;
  eventDate: string | null;
  windowStart: string | null;
  windowEnd: string | null;
  daysLeft: number;
  totalDays: number;
  windowRemainingFraction: number;
  beforeWindow: boolean;
  cooling: boolean;
  ruleLine: string | null;
  facts: Fact[];
  flow: CallFlow | null;
  declineReasons: { code: string; label: string }[];
  /** Set when the signal is back from a "call later": the time the client asked for. */
  followUpAt?: string | null;
}

/** A signal the client asked to hear about later; it returns to the list at `followUpAt`. */
export interface Callback {
  signalId: string;
  clientId: string;
  name: string;
  headline: string;
  followUpAt: string;
}

export type StageKey =
  | "new" | "appointment_set" | "reschedule" | "no_show" | "first_call_done" | "second_call" | "third_call"
  | "signed" | "funded" | "lost" | "disqualified" | "nurture";

export interface Deal {
  id: string;
  clientName: string;
  clientId: string;
  stageKey: StageKey;
  appointmentAt: string | null;
  appointmentCanceledAt: string | null;
  stageUpdatedAt: string;
  createdAt: string;
  followUpAt: string | null;
  nurtureDue: string | null;
  lostReason: string | null;
  closerName: string | null;
  signalHeadline: string | null;
  note: string | null;
  state: string | null;
}

export interface Stage {
  stageKey: StageKey;
  label: string;
  position: number;
  isFinal: boolean;
}

export interface Book {
  clientCount: number;
  lastCheckedAt: string;
  openSignalCount: number;
  dealsInProgressCount: number;
}

export interface SignalsPayload {
  book: Book;
  signals: Signal[];
  deals: Deal[];
  stages: Stage[];
  clients: ClientRow[];
  callbacks?: Callback[];
}

export interface Client {
  id: string;
  firstName: string;
  lastName: string;
  name: string;
  phone: string | null;
  email: string | null;
  city: string | null;
  state: string | null;
  birthDate: string | null;
  policy: string | null;
  product: string | null;
  money: string | null;
  helpedWith: string | null;
  nextMoment: string | null;
}

export interface ClientProfile {
  client: Client;
  signals: Signal[];
  deals: Deal[];
  notes: ClientNote[];
  /** What the setter learned when booking: absent from servers that keep no hand-over. */
  handover?: Handover | null;
  /** The client's booked times with the expert, every status. */
  meetings?: BookedTime[];
  /** The client's text and e-mail conversations. */
  threads?: ClientThread[];
}

/** The setter's answers from the scheduling wizard, keyed by the wizard's step keys. */
export interface Handover {
  dealId: string;
  signalId: string | null;
  signalHeadline: string | null;
  details: Record<string, string>;
  bookedAt: string;
}

export interface BookedTime {
  id: string;
  at: string;
  status: string;
  title: string | null;
}

export interface ClientThread {
  id: string;
  kind: "sms" | "email";
  last: string;
  updatedAt: string;
  unread: boolean;
}

/** One text of a conversation; `status` is "sent" for ours the server took, "received" for theirs. */
export interface TextMessage {
  id: string;
  from: "us" | "them";
  text: string;
  at: string;
  status: "sent" | "received";
}

export interface SmsThread {
  contactType: "client";
  contactId: string;
  withName: string;
  to: string | null;
  messages: TextMessage[];
}

export interface Conversation {
  contactType: "client";
  contactId: string;
  withName: string;
  unread: boolean;
  updatedAt: string;
  last: string;
}

export interface SendSms {
  contactType: "client";
  contactId: string;
  to: string;
  message: string;
}


/** An open time: the Eastern wall time the server books by, and the instant it names. */
export interface Slot {
  slot: string;
  at: string;
}

export interface Expert {
  id: string;
  name: string;
  slots: Slot[];
}

export interface BookingOptions {
  zone: string;
  experts: Expert[];
}

export interface Meeting {
  id: string;
  prospect_id: string;
  title: string | null;
  meeting_at: string;
  duration_minutes: number | null;
  meeting_type: string | null;
  status: string | null;
  booked_by_ai: boolean;
  notes: string | null;
  prospects: { first_name: string | null; last_name: string | null } | null;
}

export interface Prospect {
  id: string;
  first_name: string | null;
  last_name: string | null;
  phone: string | null;
  email: string | null;
  city: string | null;
  state: string | null;
  created_at: string;
  next_meeting_at?: string | null;
}

export interface DayCall {
  id: string;
  at: string;
  title: string | null;
  prospectId: string;
  clientName: string;
  phone: string | null;
  dealId: string | null;
  stageKey: string | null;
  clientId: string | null;
}

export interface Activity {
  today: DayCall[];
  waiting: DayCall[];
}

export interface ThreadSummary {
  id: string;
  kind: "sms" | "email";
  withName: string;
  subject: string | null;
  unread: boolean;
  updatedAt: string;
  last: string;
}

export interface Thread {
  id: string;
  kind: "sms" | "email";
  withName: string;
  subject: string | null;
  updatedAt: string;
  messages: { from: "us" | "them"; text: string; at: string }[];
}

export interface NewClient {
  firstName: string;
  lastName: string;
  phone?: string;
  email?: string;
  state?: string;
  city?: string;
  birthDate?: string;
  policy?: string;
  product?: string;
  money?: string;
  helpedWith?: string;
}
