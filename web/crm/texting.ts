// Texting a client: the checks before a send, the texts on their way shown beside the server's,
// and the order of conversations.
import type { Conversation, TextMessage } from "./types";

export const TEXT_MAX = 1600;
export const TEXT_EMPTY = "Write a message first.";
export const TEXT_TOO_LONG = "A text can be up to 1,600 characters.";

/** The reason a text cannot be sent as written, or null. Length counts characters, not bytes. */
export function checkText(text: string): string | null {
  const t = text.trim();
  if (!t) return TEXT_EMPTY;
  if ([...t].length > TEXT_MAX) return TEXT_TOO_LONG;
  return null;
}

/** A text the page has handed to the server and not yet seen come back. */
export interface Outgoing {
  localId: string;
  text: string;
  at: string;
  status: "sending" | "failed";
  error?: string;
}

export type Shown =
  | (TextMessage & { local?: undefined })
  | { id: string; local: Outgoing; from: "us"; text: string; at: string; status: "sending" | "failed" };

/** The thread as shown: the server's texts, then ours on their way, in time order. */
export function shownThread(server: readonly TextMessage[], outgoing: readonly Outgoing[]): Shown[] {
  const known = new Set(server.map((m) => m.id));
  const mine: Shown[] = outgoing
    .filter((o) => !known.has(o.localId))
    .map((o) => ({ id: o.localId, local: o, from: "us", text: o.text, at: o.at, status: o.status }));
  // Texts on their way stay last even when the PC's clock is behind the server's.
  return [...[...server].sort((a, b) => a.at.localeCompare(b.at)), ...mine];
}

/** Conversations with the latest message first. */
export function byLastMessage<T extends { updatedAt: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));
}

export interface InboxEntry {
  key: string;
  kind: "sms" | "email";
  /** Where the entry opens: a client's texts or an e-mail thread. */
  to: { id: string; sms: boolean };
  withName: string;
  subject: string | null;
  unread: boolean;
  updatedAt: string;
  last: string;
}

/** Texts by client and e-mail threads in one list, latest first. */
export function inboxEntries(
  conversations: readonly Conversation[],
  emails: readonly { id: string; kind: string; withName: string; subject: string | null; unread: boolean; updatedAt: string; last: string }[],
): InboxEntry[] {
  const texts: InboxEntry[] = conversations.map((c) => ({
    key: `sms:${c.contactId}`, kind: "sms", to: { id: c.contactId, sms: true }, withName: c.withName, subject: null,
    unread: c.unread, updatedAt: c.updatedAt, last: c.last,
  }));
  const mails: InboxEntry[] = emails
    .filter((t) => t.kind === "email")
    .map((t) => ({
      key: `email:${t.id}`, kind: "email", to: { id: t.id, sms: false }, withName: t.withName, subject: t.subject,
      unread: t.unread, updatedAt: t.updatedAt, last: t.last,
    }));
  return byLastMessage([...texts, ...mails]);
}
