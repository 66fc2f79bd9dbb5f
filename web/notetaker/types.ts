// Records shared by the note-taker modules.

export type Side = "you" | "them";

/** One transcript line; carried lines (from an earlier part of the call) have negative ids. */
export interface TranscriptLine {
  id: number;
  side: Side;
  text: string;
  final: boolean;
  atMs: number;
  /** For a carried line: the live line it came from ("them-3"). */
  from?: string;
}

export interface Fact {
  key: string;
  value: string;
}

export interface KeyFact {
  label: string;
  value: string;
}

export const lineKey = (l: { side: string; id: number }) => `${l.side}-${l.id}`;
