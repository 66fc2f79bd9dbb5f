// Records both the note-taker and the CRM read from the application server.

/** A client of the book, as lists and pickers show it. */
export interface ClientRow {
  id: string;
  name: string;
  policy: string | null;
  nextMoment: string | null;
  status: "Signal open" | "Watching";
  email: string | null;
  phone: string | null;
  city?: string | null;
  state?: string | null;
}

/** A call's note on a client's file: when the call was, how long it ran, what was said. */
export interface ClientNote {
  id: string;
  /** When the call started. */
  at: string;
  text: string;
  summary?: string;
  outcome?: string | null;
  durationMs?: number | null;
}
