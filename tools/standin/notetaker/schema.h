// The note-taker area's tables in notetaker.sqlite3 (described in store.h). Only
// notetaker/store.cpp writes them.
#pragma once

namespace kiv::standin::notetaker {

// Holds the SQL that the NtStore constructor runs whenever it opens the database. IF NOT EXISTS
// keeps that harmless on later starts, but also means a column added here does not reach a table
// that already exists. UNIQUE (owner, call_key) ties a key to one call per owner, and (session_id,
// seq) allows one text per segment number.
inline constexpr const char* kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS nt_sessions (
      id TEXT PRIMARY KEY,
      owner TEXT NOT NULL,
      call_key TEXT NOT NULL,
      surface TEXT NOT NULL,
      client_id TEXT, signal_id TEXT, meeting_ref TEXT,
      state TEXT NOT NULL,
      server_coach INTEGER NOT NULL DEFAULT 0,
      created_ms INTEGER NOT NULL,
      last_seen_ms INTEGER NOT NULL,
      ended_ms INTEGER, archived_ms INTEGER,
      consent TEXT, draft TEXT, summary TEXT, notes TEXT, facts TEXT, outcome TEXT,
      UNIQUE (owner, call_key)
    );
    CREATE TABLE IF NOT EXISTS nt_segments (
      session_id TEXT NOT NULL REFERENCES nt_sessions(id),
      seq INTEGER NOT NULL,
      text TEXT NOT NULL,
      at_ms INTEGER NOT NULL,
      stored_ms INTEGER NOT NULL,
      PRIMARY KEY (session_id, seq)
    );
    CREATE TABLE IF NOT EXISTS nt_events (
      owner TEXT NOT NULL, stored_ms INTEGER NOT NULL, events TEXT NOT NULL
    );
)sql";

}  // namespace kiv::standin::notetaker
