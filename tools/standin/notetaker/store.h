// The stand-in's note-taker sessions: what the application server keeps of each call taken on a
// device. One SQLite file ("notetaker.sqlite3") in the stand-in's data folder, private to its
// owner; every statement is parameterised. The tables are created from schema.h.
//
//   nt_sessions                          one row per call
//   ┌──────────────┬──────────────────────────────────────────────────────────────┐
//   │ id           │ "nts-" + 24 random hex digits (primary key)                  │
//   │ owner        │ the signed-in user's id                                      │
//   │ call_key     │ SHA-256 of the device's key for the call (the start's        │
//   │              │ idempotency key, sent again as X-Notetaker-Key); unique per  │
//   │              │ owner, so a start sent twice opens one call                  │
//   │ surface      │ "mac" or "ios"                                               │
//   │ client_id, signal_id, meeting_ref                                          │
//   │ state        │ "active" | "ended" | "archived" | "discarded"                │
//   │ server_coach │ 1 when segments are coached here                             │
//   │ created_ms, last_seen_ms, ended_ms, archived_ms                            │
//   │ consent      │ JSON {notice_version, spoken, at_ms} or NULL                 │
//   │ draft        │ JSON {summary, notes, facts, at_ms} or NULL                  │
//   │ summary, notes, facts (JSON array), outcome                                │
//   └──────────────┴──────────────────────────────────────────────────────────────┘
//   An active call not seen (start, heartbeat, segment, draft) for `cut_off_ms` reads as
//   "interrupted", cut off at its last sign of life and resumable for 24 hours after it.
//
//   nt_segments                          transcript segments, (session_id, seq) unique
//   ┌────────────┬─────┬──────┬───────┬───────────┐
//   │ session_id │ seq │ text │ at_ms │ stored_ms │
//   └────────────┴─────┴──────┴───────┴───────────┘
//   The same seq with the same text is answered as stored again; with other text it conflicts.
//
//   The client a call is about (name, state, key facts) comes from the CRM area's public API
//   (crm::Store::client_card), asked with the call's owner as the workspace: another workspace's
//   client reads as unknown. Ending a call with notes on a client files them there through the same
//   API (crm::Store::record_call: the note on the client's page, the outcome moving the deal), and
//   the end's reply carries what the book took (`note_saved`, `outcome_saved`).
//
//   nt_events                            diagnostics batches as the page posted them
//   ┌───────┬───────────┬────────┐
//   │ owner │ stored_ms │ events │
//   └───────┴───────────┴────────┘
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/standin/core/reply.h"

namespace kiv::standin {
class Database;
namespace crm {
class Store;
}
}  // namespace kiv::standin

namespace kiv::standin::notetaker {

using Json = nlohmann::json;

// A refusal the routes turn into an HTTP answer with {"error": message, "code": code, ...extra}.
using NtError = kiv::standin::HttpError;

struct NtConfig {
  std::filesystem::path db_path;
  // The CRM's client book; null: every client reads as unknown.
  crm::Store* book = nullptr;
  int64_t heartbeat_ms = 60000;
  int64_t draft_ms = 30000;
  int64_t cut_off_ms = 180000;        // silence after which an active call counts as cut off
  int64_t resume_window_ms = 24 * 3600 * 1000LL;
  bool server_coach = false;
};

struct StartRequest {
  std::string owner;
  std::string key;
  std::string surface;
  std::string client_id, signal_id, meeting_ref;
};

class NtStore {
 public:
  explicit NtStore(NtConfig cfg);
  ~NtStore();
  NtStore(const NtStore&) = delete;
  NtStore& operator=(const NtStore&) = delete;

  // Starts a call, or resumes the one the key already opened (within its resume window).
  Json start(const StartRequest& r, int64_t now_ms);
  // Every session request names the call, its owner and the call's key; throws NtError otherwise.
  void check(const std::string& id, const std::string& owner, const std::string& key, bool key_needed = true);
  Json status(const std::string& id, int64_t now_ms);
  Json attach_client(const std::string& id, const std::string& client_id, int64_t now_ms);
  // Files an ended call that has no client yet onto one: the note goes on the client's page
  // (crm::Store::record_call) with its outcome. 409 for a call still open or already filed.
  Json file_note(const std::string& id, const std::string& client_id, int64_t now_ms);
  void heartbeat(const std::string& id, int64_t now_ms);
  void consent(const std::string& id, const std::string& version, bool spoken, int64_t now_ms);
  // Stores a segment once; returns the reply (with a coach line when this server coaches).
  Json segment(const std::string& id, int64_t seq, const std::string& text, int64_t at_ms, int64_t now_ms);
  void draft(const std::string& id, const Json& draft, int64_t now_ms);
  Json end(const std::string& id, const Json& body, int64_t now_ms);
  Json archive(const std::string& id, bool archived, int64_t now_ms);
  std::vector<Json> segments(const std::string& id);
  std::vector<Json> list(const std::string& owner, const std::string& view, int64_t now_ms);
  std::vector<Json> unfiled(const std::string& owner);
  void add_events(const std::string& owner, const Json& events, int64_t now_ms);
  // The owner's call now running on another surface, if any (for presence and hand-off).
  std::optional<Json> presence(const std::string& owner, int64_t now_ms);

 private:
  struct Row;
  std::optional<Row> row(const std::string& id);
  Json session_json(const Row& r, int64_t now_ms);
  Json status_json(const Row& r, int64_t now_ms);
  // The call's client from the owner's CRM book: id, name, state, key_facts (name and state null
  // when the book has no such client in the owner's workspace).
  std::optional<Json> client_json(const std::string& owner, const std::string& client_id);
  void touch(const std::string& id, int64_t now_ms);

  NtConfig cfg_;
  std::shared_ptr<Database> database_;
  sqlite3* db_;
  std::mutex& mu_;
};

// The coach line the stand-in gives a segment when it coaches the call (a few plain rules).
std::string coach_line_for(const std::string& text);

}  // namespace kiv::standin::notetaker
