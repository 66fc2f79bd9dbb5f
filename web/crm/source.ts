// Where the CRM screens get their data: the application server and the hosted backend's tables
// for a signed-in member, or the built-in sample book, which never sends anything.
import { backend } from "../auth/backend";
import { apiFetch, ApiError } from "./api";
import { assistantAnswer, type AssistantReply } from "./assistant";
import { agentDay, agentZone } from "./times";
import { offsetSpans } from "./zone-days";
import type { DuplicateChoice } from "./duplicates";
import { sampleBook, sampleProfile, type SampleBook } from "./sample-data";
import type {
  Activity, BookingOptions, ClientProfile, Client, Conversation, Meeting, NewClient, Prospect, SendSms, SignalsPayload,
  SmsThread, StageKey, TextMessage, Thread, ThreadSummary,
} from "./types";
import type { View } from "./workspace";

const DAY_MS = 86_400_000;

export const SAMPLE_OFF = "Calls and emails are off in the sample.";
export const SAMPLE_TEXTS_OFF = "Texts are off in the sample. Nothing was sent.";
/** What the sample says when each kind of write is refused: it names what did not happen. */
export const SAMPLE_REFUSALS = {
  booking: "Bookings are off in the sample. Nothing was booked.",
  contact: "Contacts are not saved in the sample.",
  import: "Imports are off in the sample. Nothing was added.",
  change: "Changes are not saved in the sample.",
  account: "The sample has no account to delete.",
} as const;

export interface BookRequest {
  expertId?: string;
  /** Eastern wall time "YYYY-MM-DDTHH:MM"; absent to save the client without a time. */
  slot?: string;
  clientId?: string;
  client?: NewClient;
  signalId?: string;
  details?: Record<string, string>;
  /** "add": a new client whose phone or e-mail is a client's already is added all the same. */
  onDuplicate?: "add";
}

export interface ImportResult {
  imported: number;
  skipped: number;
  updated?: number;
  duplicates?: number;
}

export interface BookResult {
  dealId: string;
  client: Client;
  booked: boolean;
}

export interface CrmSource {
  readonly sample: boolean;
  signals(view: View): Promise<SignalsPayload>;
  booking(): Promise<BookingOptions>;
  book(req: BookRequest): Promise<BookResult>;
  rebook(dealId: string, expertId: string, slot: string): Promise<unknown>;
  setStage(dealId: string, stageKey: StageKey, lostReason?: string): Promise<unknown>;
  decline(signalId: string, reason: string): Promise<unknown>;
  /** "Call later": the signal waits until `atIso`; `reopen` undoes it (or a decline). */
  callLater(signalId: string, atIso: string): Promise<unknown>;
  reopen(signalId: string): Promise<unknown>;
  profile(clientId: string): Promise<ClientProfile>;
  /** The profile of the client a lead was booked from; null when the lead has no client in the book. */
  leadProfile(prospectId: string): Promise<ClientProfile | null>;
  /** Refused with 409 and `duplicateOf` when the phone or e-mail is a client's already, unless `anyway`. */
  createClient(c: NewClient, anyway?: boolean): Promise<{ client: Client }>;
  updateClient(id: string, c: NewClient): Promise<{ client: Client }>;
  importClients(rows: NewClient[], onDuplicate?: DuplicateChoice): Promise<ImportResult>;
  prospects(query: string): Promise<Prospect[]>;
  prospect(id: string): Promise<Prospect | null>;
  meetings(fromIso: string, toIso: string): Promise<Meeting[]>;
  activity(): Promise<Activity>;
  ask(message: string): Promise<AssistantReply>;
  inbox(): Promise<ThreadSummary[]>;
  thread(id: string): Promise<Thread>;
  /** A client's texts; opening it clears its unread mark. */
  smsThread(clientId: string): Promise<SmsThread>;
  conversations(): Promise<Conversation[]>;
  sendSms(text: SendSms): Promise<TextMessage>;
  refer(): Promise<{ code: string; invited: number; joined: number }>;
  onboarding(): Promise<{ products?: string[] }>;
  saveOnboarding(patch: Record<string, unknown>): Promise<unknown>;
  requestDeletion(reason: string): Promise<unknown>;
}

function tableError(error: { message?: string } | null): never {
  throw new ApiError(error?.message || "That did not work just now.", 0);
}

export function serverSource(token: string | null): CrmSource {
  const get = <T,>(path: string) => apiFetch<T>(path, token);
  const post = <T,>(path: string, body: unknown, method = "POST") =>
    apiFetch<T>(path, token, { method, body: JSON.stringify(body) });
  return {
    sample: false,
    async signals(view) {
      try {
        return await get<SignalsPayload>(`/api/kiv/signals?view=${encodeURIComponent(view)}`);
      } catch (err) {
        // Servers without the product endpoint serve the book at the older address.
        if (err instanceof ApiError && err.status === 404) return get<SignalsPayload>("/api/clients/signals");
        throw err;
      }
    },
    booking: () => get("/api/clients/kiv-booking"),
    book: (req) =>
      req.signalId && req.slot
        ? post("/api/clients/signals", { ...req, zone: "America/New_York" })
        : post("/api/clients/kiv-booking", { ...req, zone: "America/New_York" }),
    rebook: (dealId, expertId, slot) => post("/api/clients/kiv-profile", { action: "rebook", dealId, expertId, slot }),
    setStage: (dealId, stageKey, lostReason) => post("/api/clients/kiv-profile", { action: "stage", dealId, stageKey, lostReason }),
    decline: (signalId, reason) => post("/api/clients/signals", { signalId, action: "decline", reason }),
    callLater: (signalId, atIso) => post("/api/clients/signals", { signalId, action: "call_later", followUpAt: atIso }),
    reopen: (signalId) => post("/api/clients/signals", { signalId, action: "reopen" }),
    profile: (clientId) => get(`/api/clients/kiv-profile?clientId=${encodeURIComponent(clientId)}`),
    async leadProfile(prospectId) {
      try {
        return await get<ClientProfile>(`/api/clients/kiv-profile?prospectId=${encodeURIComponent(prospectId)}`);
      } catch (err) {
        if (err instanceof ApiError && err.status === 404) return null;
        throw err;
      }
    },
    createClient: (c, anyway) => post("/api/clients/contacts", anyway ? { ...c, onDuplicate: "add" } : c),
    updateClient: (id, c) => post(`/api/clients/contacts/${encodeURIComponent(id)}`, c, "PUT"),
    importClients: (rows, onDuplicate = "skip") => post("/api/clients/contacts/import", { rows, onDuplicate }),
    prospects: async (query) =>
      (await get<{ prospects: Prospect[] }>(`/api/prospects?q=${encodeURIComponent(query)}`)).prospects,
    async prospect(id) {
      if (!token) throw new ApiError("Please sign in again.", 401);
      const { data, error } = await (await backend()).from("prospects").select("*").eq("id", id).maybeSingle();
      if (error) tableError(error);
      return (data as Prospect | null) ?? null;
    },
    async meetings(fromIso, toIso) {
      if (!token) throw new ApiError("Please sign in again.", 401);
      const { data, error } = await (await backend())
        .from("prospect_meetings")
        .select("id, prospect_id, title, meeting_at, duration_minutes, meeting_type, status, booked_by_ai, notes, prospects(first_name, last_name)")
        .gte("meeting_at", fromIso)
        .lt("meeting_at", toIso)
        .neq("status", "cancelled")
        .order("meeting_at", { ascending: true })
        .limit(200);
      if (error) tableError(error);
      return (data ?? []) as unknown as Meeting[];
    },
    activity: () => {
      // Today is the agent's own day, not the advisors' Eastern one.
      const day = agentDay();
      return get(`/api/copilot/activity?view=today&from=${encodeURIComponent(day.from)}&to=${encodeURIComponent(day.to)}`);
    },
    // The agent's clock over the assistant's week, change by change, so a call after the clocks
    // change is told at its own hour.
    ask: (message) => {
      const now = Date.now();
      return post("/api/copilot/turn", { message, offsets: offsetSpans(now - DAY_MS, now + 8 * DAY_MS, agentZone()) });
    },
    inbox: async () => (await get<{ threads: ThreadSummary[] }>("/api/inbox/list?filter=all")).threads,
    thread: async (id) => (await get<{ thread: Thread }>(`/api/inbox/thread?id=${encodeURIComponent(id)}`)).thread,
    smsThread: async (clientId) =>
      (await get<{ thread: SmsThread }>(`/api/sms/thread?contactType=client&contactId=${encodeURIComponent(clientId)}`)).thread,
    conversations: async () => (await get<{ conversations: Conversation[] }>("/api/sms/conversations")).conversations,
    sendSms: async (text) => (await post<{ message: TextMessage }>("/api/contacts/send-sms", text)).message,
    refer: () => get("/api/clients/refer"),
    onboarding: () => get("/api/kiv/onboarding"),
    saveOnboarding: (patch) => post("/api/kiv/onboarding", patch),
    requestDeletion: (reason) => post("/api/kiv/account-deletion", { reason }),
  };
}

let sample: SampleBook | null = null;

/** The sample: reads from the built-in book; every write is refused without leaving the page. */
export function sampleSource(): CrmSource {
  sample ??= sampleBook();
  const book = sample;
  const refuse = (text: string) => async (): Promise<never> => {
    throw new ApiError(text, 0);
  };
  const missing = (what: string): never => {
    throw new ApiError(`This ${what} is not in the sample.`, 404);
  };
  return {
    sample: true,
    signals: async () => book.payload,
    booking: async () => book.booking,
    book: refuse(SAMPLE_REFUSALS.booking),
    rebook: refuse(SAMPLE_REFUSALS.booking),
    setStage: refuse(SAMPLE_REFUSALS.change),
    decline: refuse(SAMPLE_REFUSALS.change),
    callLater: refuse(SAMPLE_REFUSALS.change),
    reopen: refuse(SAMPLE_REFUSALS.change),
    profile: async (clientId) => sampleProfile(book, clientId) ?? missing("client"),
    async leadProfile(prospectId) {
      const p = book.prospects.find((x) => x.id === prospectId);
      const row = p && book.payload.clients.find((c) => c.name === `${p.first_name} ${p.last_name}`);
      return row ? sampleProfile(book, row.id) : null;
    },
    createClient: refuse(SAMPLE_REFUSALS.contact),
    updateClient: refuse(SAMPLE_REFUSALS.contact),
    importClients: refuse(SAMPLE_REFUSALS.import),
    async prospects(query) {
      const q = query.trim().toLowerCase();
      return book.prospects.filter((p) =>
        [`${p.first_name} ${p.last_name}`, p.city ?? "", (p.phone ?? "").replace(/\D/g, "")].some((k) => k.toLowerCase().includes(q)),
      );
    },
    prospect: async (id) => book.prospects.find((p) => p.id === id) ?? null,
    meetings: async (fromIso, toIso) => book.meetings.filter((m) => m.meeting_at >= fromIso && m.meeting_at < toIso),
    activity: async () => book.activity,
    ask: async (message) =>
      assistantAnswer(
        message,
        {
          deals: book.payload.deals,
          signals: book.payload.signals,
          meetings: book.meetings.map((m) => {
            const clientName = `${m.prospects?.first_name} ${m.prospects?.last_name}`;
            return { clientName, at: m.meeting_at, clientId: book.payload.clients.find((c) => c.name === clientName)?.id };
          }),
        },
        Date.now(),
      ),
    inbox: async () =>
      book.threads.map((t) => ({
        id: t.id, kind: t.kind, withName: t.withName, subject: t.subject, unread: t.kind === "sms", updatedAt: t.updatedAt,
        last: t.messages[t.messages.length - 1]?.text ?? "",
      })),
    thread: async (id) => book.threads.find((t) => t.id === id) ?? missing("thread"),
    async smsThread(clientId) {
      const row = book.payload.clients.find((c) => c.id === clientId) ?? missing("client");
      const t = book.threads.find((x) => x.kind === "sms" && x.withName === row.name);
      return {
        contactType: "client", contactId: row.id, withName: row.name, to: row.phone,
        messages: (t?.messages ?? []).map((m, i) => ({ id: `${t!.id}-${i}`, ...m, status: m.from === "us" ? "sent" : "received" })),
      };
    },
    conversations: async () =>
      book.threads.flatMap((t) => {
        const row = t.kind === "sms" ? book.payload.clients.find((c) => c.name === t.withName) : undefined;
        return row
          ? [{ contactType: "client" as const, contactId: row.id, withName: row.name, unread: true, updatedAt: t.updatedAt,
              last: t.messages[t.messages.length - 1]?.text ?? "" }]
          : [];
      }),
    sendSms: async () => {
      throw new ApiError(SAMPLE_TEXTS_OFF, 0);
    },
    refer: async () => ({ code: "SAMPLE", invited: 0, joined: 0 }),
    // The sample has not said what it sells, so every sample signal shows.
    onboarding: async () => ({}),
    saveOnboarding: refuse(SAMPLE_REFUSALS.change),
    requestDeletion: refuse(SAMPLE_REFUSALS.account),
  };
}
