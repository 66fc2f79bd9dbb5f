/*
 * Keeps calls as SQLite rows, moves them between the stored states active, ended, archived and
 * discarded, and files finished notes in the CRM book. start creates or resumes a call by its key,
 * live requests push last_seen_ms forward, and end stores the notes. A cut-off call is still
 * stored as active: status_json works out "interrupted" from the silence since last_seen_ms. The
 * public methods hold the database's mutex while they run; the helpers row, touch, client_json,
 * status_json and session_json take no lock and rely on the caller's. check releases the lock
 * before the real operation starts, so the methods that change a call read its row again.
 */
#include "tools/standin/notetaker/store.h"

#include "tools/standin/core/db.h"
#include "tools/standin/core/ids.h"
#include "tools/standin/core/json.h"
#include "tools/standin/crm/store.h"
#include "tools/standin/notetaker/schema.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <stdexcept>

namespace kiv::standin::notetaker {

using kiv::standin::sha256_hex;

namespace {

// Twelve random bytes become 24 hex digits after "nts-", the exact shape the routes' path pattern
// accepts; another length would make the call unreachable by URL.
std::string new_session_id() {
  unsigned char b[12];
  randombytes_buf(b, sizeof b);
  char hex[sizeof b * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  return std::string("nts-") + hex;
}

// UTC text with milliseconds: 1500 gives 1970-01-01T00:00:01.500Z. strftime has no field for
// milliseconds, so they are appended in a second step.
Json iso(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

// Empty text is how read_row delivers a NULL column, so a field that was never written yields the
// fallback instead of reaching the parser.
Json parse_or(const std::string& text, Json fallback) {
  if (text.empty()) return fallback;
  Json j = kiv::standin::parse_json(text);
  return j.is_discarded() ? fallback : j;
}

NtError not_found() { return {404, "unknown_session", "There is no such call."}; }

}  // namespace

// One nt_sessions row in memory. NULL columns arrive as "" or 0, so ended_ms == 0 means no end has
// been stored and an empty client_id means no client.
struct NtStore::Row {
  std::string id, owner, call_key, surface, client_id, signal_id, meeting_ref, state;
  bool server_coach = false;
  int64_t created_ms = 0, last_seen_ms = 0, ended_ms = 0, archived_ms = 0;
  std::string consent, draft, summary, notes, facts, outcome;
};

// The order here is a contract with read_row, which reads by position from 0 (id) to 18 (outcome).
// A column added or moved must change in both places.
constexpr const char* kRowColumns =
    "id, owner, call_key, surface, COALESCE(client_id,''), COALESCE(signal_id,''), COALESCE(meeting_ref,''), "
    "state, server_coach, created_ms, last_seen_ms, COALESCE(ended_ms,0), COALESCE(archived_ms,0), "
    "COALESCE(consent,''), COALESCE(draft,''), COALESCE(summary,''), COALESCE(notes,''), COALESCE(facts,''), "
    "COALESCE(outcome,'')";

namespace {
template <typename R>
R read_row(const Stmt& s) {
  R r;
  r.id = s.text(0);
  r.owner = s.text(1);
  r.call_key = s.text(2);
  r.surface = s.text(3);
  r.client_id = s.text(4);
  r.signal_id = s.text(5);
  r.meeting_ref = s.text(6);
  r.state = s.text(7);
  r.server_coach = s.integer(8) != 0;
  r.created_ms = s.integer(9);
  r.last_seen_ms = s.integer(10);
  r.ended_ms = s.integer(11);
  r.archived_ms = s.integer(12);
  r.consent = s.text(13);
  r.draft = s.text(14);
  r.summary = s.text(15);
  r.notes = s.text(16);
  r.facts = s.text(17);
  r.outcome = s.text(18);
  return r;
}
}  // namespace

// The initializers read cfg_ and database_, so the class must declare cfg_ first, then database_,
// then db_ and mu_. sodium_init returns 1 when the library is already running, so only a negative
// result is a failure.
NtStore::NtStore(NtConfig cfg)
    : cfg_(std::move(cfg)), database_(Database::open(cfg_.db_path)), db_(database_->handle()),
      mu_(database_->mutex()) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  std::lock_guard lock(mu_);
  database_->exec(kSchema);
}

NtStore::~NtStore() = default;

std::optional<NtStore::Row> NtStore::row(const std::string& id) {
  std::string sql = std::string("SELECT ") + kRowColumns + " FROM nt_sessions WHERE id = ?1";
  Stmt s(db_, sql.c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return read_row<Row>(s);
}

// Gives nullopt only when no client is set. A client the book does not return still yields an
// object with its id and a null name, so the page can tell "no client" from "client not found".
std::optional<Json> NtStore::client_json(const std::string& owner, const std::string& client_id) {
  if (client_id.empty()) return std::nullopt;
  Json unknown = {{"id", client_id}, {"name", nullptr}, {"key_facts", Json::array()}, {"state", nullptr}};
  // The CRM's workspace id is its member's user id, the call's owner: a client of another
  // workspace is not found, exactly like one that does not exist.
  auto card = cfg_.book ? cfg_.book->client_card(owner, client_id) : std::nullopt;
  if (!card) return unknown;
  Json facts = Json::array();
  for (const auto& [label, value] : card->key_facts) facts.push_back({{"label", label}, {"value", value}});
  return Json{{"id", client_id},
              {"name", card->name.empty() ? Json(nullptr) : Json(card->name)},
              {"key_facts", facts},
              {"state", card->state.empty() ? Json(nullptr) : Json(card->state)}};
}

// Works out the state a caller sees. With cut_off_ms 180000 and last_seen_ms 1000000, the call is
// still active at 1180000 and interrupted from 1180001. With a resume window of 86400000 it can be
// resumed until just before 87400000; after that it stays interrupted, with can_resume false.
// Ended, archived and discarded calls are never resumable.
Json NtStore::status_json(const Row& r, int64_t now_ms) {
  std::string state = r.state;
  bool cut = r.state == "active" && now_ms - r.last_seen_ms > cfg_.cut_off_ms;
  if (cut) state = "interrupted";
  int64_t resume_until = r.last_seen_ms + cfg_.resume_window_ms;
  // MAX over no rows is NULL, so COALESCE reports 0 for a call without segments; the route accepts
  // numbers from 1, so 0 cannot be a real segment.
  Stmt s(db_, "SELECT COALESCE(MAX(seq), 0) FROM nt_segments WHERE session_id = ?1");
  s.bind(1, r.id);
  int64_t last_seq = s.step() ? s.integer(0) : 0;
  Json j = {{"session_id", r.id},
            {"state", state},
            {"can_resume", state == "active" || (cut && now_ms < resume_until)},
            {"resume_until", cut ? iso(resume_until) : Json(nullptr)},
            {"cut_off_at", cut ? iso(r.last_seen_ms) : Json(nullptr)},
            {"archived_at", r.state == "archived" ? iso(r.archived_ms) : Json(nullptr)},
            {"last_seq", last_seq}};
  return j;
}

// The full picture a page needs to run a call. The status fields are merged in last, so state and
// can_resume follow the same rules as in status.
Json NtStore::session_json(const Row& r, int64_t now_ms) {
  Json consent = parse_or(r.consent, Json());
  auto client = client_json(r.owner, r.client_id);
  Json j = {{"session_id", r.id},
            {"follower", false},
            {"controller", true},
            {"client", client ? *client : Json(nullptr)},
            {"first_prompt", nullptr},
            {"notice_text", "This call is recorded so I can keep good notes for you. Is that all right?"},
            {"notice_version", "v1"},
            {"heartbeat_ms", cfg_.heartbeat_ms},
            {"draft_ms", cfg_.draft_ms},
            {"coaching", {{"server", r.server_coach}}},
            {"consent", {{"spoken_required", false}, {"acknowledged", consent.is_object()}}}};
  // A call on a signal carries the signal's talk flow: its topic and lines, the opener said first.
  if (auto sig = (!r.signal_id.empty() && cfg_.book) ? cfg_.book->signal_card(r.owner, r.signal_id) : std::nullopt) {
    j["signal"] = {{"topic", sig->topic}, {"opener", sig->opener}, {"offer", sig->offer}};
    if (!sig->opener.empty()) j["first_prompt"] = sig->opener;
  }
  j.update(status_json(r, now_ms));
  return j;
}

// Idempotent per owner and key: a key seen before resumes its call, and the surface, client and
// signal of the repeated request are ignored. Only the key's digest is stored. A key whose call is
// ended, archived, discarded or past its resume window gets 409 rather than a second call.
Json NtStore::start(const StartRequest& req, int64_t now_ms) {
  std::lock_guard lock(mu_);
  std::string key_hash = sha256_hex(req.key);
  std::string sql = std::string("SELECT ") + kRowColumns + " FROM nt_sessions WHERE owner = ?1 AND call_key = ?2";
  Stmt s(db_, sql.c_str());
  s.bind(1, req.owner).bind(2, key_hash);
  if (s.step()) {
    Row r = read_row<Row>(s);
    Json st = status_json(r, now_ms);
    if (!st["can_resume"].get<bool>())
      throw NtError{409, "cannot_resume", "This call can't be reopened.", {{"kind", "add-rest"}}};
    touch(r.id, now_ms);
    // The row was read before touch, so the copy is brought up to date by hand; otherwise a call
    // resumed after a cut-off would still be reported as interrupted.
    r.last_seen_ms = now_ms;
    Json j = session_json(r, now_ms);
    j["resumed"] = true;
    return j;
  }
  Row r;
  r.id = new_session_id();
  r.owner = req.owner;
  r.call_key = key_hash;
  r.surface = req.surface;
  r.client_id = req.client_id;
  r.signal_id = req.signal_id;
  r.meeting_ref = req.meeting_ref;
  r.state = "active";
  r.server_coach = cfg_.server_coach;
  r.created_ms = r.last_seen_ms = now_ms;
  // NULLIF stores a missing client, signal or meeting as NULL. unfiled depends on this, as it
  // looks for client_id IS NULL and would miss an empty string.
  Stmt ins(db_,
           "INSERT INTO nt_sessions (id, owner, call_key, surface, client_id, signal_id, meeting_ref, state, "
           "server_coach, created_ms, last_seen_ms) VALUES (?1, ?2, ?3, ?4, NULLIF(?5,''), NULLIF(?6,''), "
           "NULLIF(?7,''), 'active', ?8, ?9, ?9)");
  ins.bind(1, r.id).bind(2, r.owner).bind(3, r.call_key).bind(4, r.surface).bind(5, r.client_id);
  ins.bind(6, r.signal_id).bind(7, r.meeting_ref).bind(8, int64_t{r.server_coach ? 1 : 0}).bind(9, now_ms);
  if (!ins.run()) throw NtError{409, "conflict", "This call was just started. Try again."};
  Json j = session_json(r, now_ms);
  j["resumed"] = false;
  return j;
}

// Run by for_call before the handlers for one call. Ownership is tested before the key, so a wrong
// key is reported only to the call's owner. With key_needed false, ownership alone is enough.
void NtStore::check(const std::string& id, const std::string& owner, const std::string& key, bool key_needed) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  // Another login's call answers exactly like one that does not exist, as the CRM does for
  // another workspace's rows: its id tells nobody else that it is there.
  if (r->owner != owner) throw not_found();
  if (!key_needed) return;
  // Compared as digests of equal length, in constant time.
  std::string got = sha256_hex(key);
  // The comparison reads got.size() characters from both strings, which holds because start stored
  // call_key with the same sha256_hex. An empty key is refused outright.
  if (key.empty() || sodium_memcmp(got.data(), r->call_key.data(), got.size()) != 0)
    throw NtError{403, "wrong_key", "The note-taker key does not match this call."};
}

// Moves last_seen_ms, which is what brings an interrupted call back to active. The state condition
// makes it do nothing on a call that is ended, archived or discarded, so callers need not test for
// that.
void NtStore::touch(const std::string& id, int64_t now_ms) {
  Stmt s(db_, "UPDATE nt_sessions SET last_seen_ms = ?2 WHERE id = ?1 AND state = 'active'");
  s.bind(1, id).bind(2, now_ms).run();
}

Json NtStore::status(const std::string& id, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  return status_json(*r, now_ms);
}

// Allowed in any state but discarded, and replaces a client already set. The id is stored as
// given, without NULLIF; the route refuses an empty one.
Json NtStore::attach_client(const std::string& id, const std::string& client_id, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  if (r->state == "discarded") throw NtError{409, "ended", "This call was dropped."};
  Stmt s(db_, "UPDATE nt_sessions SET client_id = ?2 WHERE id = ?1");
  s.bind(1, id).bind(2, client_id).run();
  // session_json builds the client card from this copy, so it must carry the new id too.
  r->client_id = client_id;
  return session_json(*r, now_ms);
}

// Files a saved note on a client afterwards. A note that already has another client is refused,
// while the same client may be sent again. The book is asked first and client_id is written only
// once it reports the note saved, so a client it rejects leaves the note unfiled.
Json NtStore::file_note(const std::string& id, const std::string& client_id, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  if (r->state != "ended" && r->state != "archived") throw NtError{409, "not_ended", "This call is not saved yet."};
  if (!r->client_id.empty() && r->client_id != client_id)
    throw NtError{409, "filed", "This note is already on a client's file."};
  crm::Store::CallFiled filed;
  if (cfg_.book) {
    // ended_ms is 0 when no end is stored, which gives length 0 instead of a negative one. The
    // book gets its current time in seconds, hence the division by 1000.
    int64_t length = r->ended_ms > r->created_ms ? r->ended_ms - r->created_ms : 0;
    filed = cfg_.book->record_call(r->owner, {id, client_id, r->created_ms, length, r->summary, r->notes, r->outcome},
                                   now_ms / 1000);
  }
  if (!filed.note_saved) throw NtError{404, "unknown_client", "This client is not in your book."};
  Stmt s(db_, "UPDATE nt_sessions SET client_id = ?2 WHERE id = ?1");
  s.bind(1, id).bind(2, client_id).run();
  return {{"ok", true}, {"note_saved", true}, {"outcome_saved", filed.outcome_saved}};
}

namespace {
// Live requests (heartbeat, consent, segment, draft) need a call that is still open.
void require_open(const Json& status) {
  // Takes the output of status_json, not the stored state, because the row of a cut-off call still
  // says active. An interrupted call passes while its resume window lasts; anything else gets 409.
  std::string st = status["state"].get<std::string>();
  if (st == "active") return;
  if (st == "interrupted" && status["can_resume"].get<bool>()) return;
  throw NtError{409, "not_open", "This call is no longer open."};
}
}  // namespace

// The check must come before touch: touch would refresh last_seen_ms and make a call past its
// resume window look active again. Within the window, one heartbeat is enough to resume a cut-off
// call.
void NtStore::heartbeat(const std::string& id, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  require_open(status_json(*r, now_ms));
  touch(id, now_ms);
}

// Accepted in any state but discarded, so a notice can still be recorded after the call has ended;
// touch then changes nothing. A repeat returns before touch and does not extend the call.
void NtStore::consent(const std::string& id, const std::string& version, bool spoken, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  if (r->state == "discarded") throw NtError{409, "ended", "This call was dropped."};
  // The first notice given is the one that counts; a repeat changes nothing.
  if (!r->consent.empty()) return;
  Json c = {{"notice_version", version}, {"spoken", spoken}, {"at", iso(now_ms)}};
  Stmt s(db_, "UPDATE nt_sessions SET consent = ?2 WHERE id = ?1");
  s.bind(1, id).bind(2, c.dump()).run();
  touch(id, now_ms);
}

// Safe to retry: if segment 7 is stored and the same text arrives again as 7, the answer is ok
// with stored false, while other text under 7 gets 409. This lookup runs before require_open, so a
// retry whose first reply was lost still succeeds after the call has ended.
Json NtStore::segment(const std::string& id, int64_t seq, const std::string& text, int64_t at_ms, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  Stmt have(db_, "SELECT text FROM nt_segments WHERE session_id = ?1 AND seq = ?2");
  have.bind(1, id).bind(2, seq);
  if (have.step()) {
    if (have.text(0) != text)
      throw NtError{409, "seq_taken", "A different segment already has this number.", {{"seq", seq}}};
    return {{"ok", true}, {"stored", false}, {"seq", seq}, {"prompt", nullptr}};
  }
  require_open(status_json(*r, now_ms));
  Stmt ins(db_, "INSERT INTO nt_segments (session_id, seq, text, at_ms, stored_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
  ins.bind(1, id).bind(2, seq).bind(3, text).bind(4, at_ms).bind(5, now_ms);
  if (!ins.run()) throw NtError{409, "seq_taken", "A different segment already has this number.", {{"seq", seq}}};
  touch(id, now_ms);
  // Uses the flag saved with the call at its start, so a changed setting does not affect calls
  // already stored. Repeated segments return earlier and get no prompt.
  std::string line = r->server_coach ? coach_line_for(text) : std::string();
  return {{"ok", true}, {"stored", true}, {"seq", seq}, {"prompt", line.empty() ? Json(nullptr) : Json(line)}};
}

// Replaces the previous draft whole. A stored draft also blocks discarding the call, and list
// shows its summary while the call has none of its own.
void NtStore::draft(const std::string& id, const Json& d, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  require_open(status_json(*r, now_ms));
  Json stored = d;
  stored["at"] = iso(now_ms);
  Stmt s(db_, "UPDATE nt_sessions SET draft = ?2 WHERE id = ?1");
  s.bind(1, id).bind(2, stored.dump()).run();
  touch(id, now_ms);
}

// Either drops an empty call or saves its final notes. It does not use require_open, so a cut-off
// call can still be ended after its resume window. Repeating a discard, or sending the same notes
// again, succeeds without a second change to the row.
Json NtStore::end(const std::string& id, const Json& body, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  bool discard = body.value("discard", false);
  if (discard) {
    if (r->state == "discarded") return {{"ok", true}, {"discarded", true}};
    // Only a call with no segments and no draft that is still stored as active can be dropped.
    // That includes an interrupted one, since its stored state is active.
    Stmt n(db_, "SELECT COUNT(*) FROM nt_segments WHERE session_id = ?1");
    n.bind(1, id);
    bool recorded = (n.step() && n.integer(0) > 0) || !r->draft.empty() || r->state != "active";
    if (recorded) throw NtError{409, "recorded", "This call already holds notes, so it can't be dropped."};
    Stmt s(db_, "UPDATE nt_sessions SET state = 'discarded', ended_ms = ?2 WHERE id = ?1");
    s.bind(1, id).bind(2, now_ms).run();
    return {{"ok", true}, {"discarded", true}};
  }
  std::string summary = body.value("summary", "");
  std::string notes = body.contains("notes") && body["notes"].is_string() ? body["notes"].get<std::string>() : "";
  Json facts = body.contains("facts") && body["facts"].is_array() ? body["facts"] : Json::array();
  // Without a client in the body, the one attached earlier stays. It also lets a retry that leaves
  // the client out match the stored row below.
  std::string client_id = body.contains("client_id") && body["client_id"].is_string()
                              ? body["client_id"].get<std::string>()
                              : r->client_id;
  std::string outcome = body.contains("outcome") && body["outcome"].is_string() ? body["outcome"].get<std::string>() : "";
  if (r->state == "discarded") throw NtError{409, "ended", "This call was dropped."};
  // The note goes on the client's file and the outcome moves the deal; the reply says only what
  // the book really took.
  auto file = [&]() -> Json {
    crm::Store::CallFiled filed;
    if (!client_id.empty() && cfg_.book) {
      int64_t started = body.contains("started_ms") ? body["started_ms"].get<int64_t>() : r->created_ms;
      // A device-only call brings its own start and duration; otherwise the length runs from
      // created_ms to now, so 1000 to 61000 gives 60000. A clock set back could make it negative,
      // hence the clamp to 0 below.
      int64_t length = body.contains("duration_ms") ? body["duration_ms"].get<int64_t>() : now_ms - r->created_ms;
      filed = cfg_.book->record_call(r->owner, {id, client_id, started, std::max<int64_t>(0, length), summary, notes, outcome},
                                     now_ms / 1000);
    }
    return {{"ok", true}, {"note_saved", filed.note_saved}, {"outcome_saved", filed.outcome_saved}};
  };
  if (r->state == "ended" || r->state == "archived") {
    // The same notes sent again (a lost reply, a retry from the device) are already stored.
    if (r->summary == summary && r->notes == notes && r->outcome == outcome && r->client_id == client_id) {
      // Files again under the same call id, so the reply carries the book's present answer about
      // the note and outcome. Facts are not part of the comparison above.
      Json reply = file();
      reply["stored"] = false;
      return reply;
    }
    throw NtError{409, "already_ended", "These notes were already saved."};
  }
  // A notice recorded during the call wins; the one in the body is used only when the row has
  // none, and NULL is stored when neither exists.
  Json consent = parse_or(r->consent, Json());
  if (!consent.is_object() && body.contains("consent") && body["consent"].is_object()) consent = body["consent"];
  Stmt s(db_,
         "UPDATE nt_sessions SET state = 'ended', ended_ms = ?2, summary = ?3, notes = ?4, facts = ?5, "
         "client_id = NULLIF(?6,''), outcome = NULLIF(?7,''), consent = ?8 WHERE id = ?1");
  s.bind(1, id).bind(2, now_ms).bind(3, summary).bind(4, notes).bind(5, facts.dump()).bind(6, client_id);
  s.bind(7, outcome);
  if (consent.is_object()) s.bind(8, consent.dump()); else s.bind_null(8);
  s.run();
  // Filing comes after the update, so the notes are kept in this database even when the book does
  // not take them.
  Json reply = file();
  reply["stored"] = true;
  return reply;
}

// Moves a note in or out of the archive; repeating either request answers ok. The test uses the
// computed state, so a live call is refused while a cut-off one can be archived, even inside its
// resume window.
Json NtStore::archive(const std::string& id, bool archived, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto r = row(id);
  if (!r) throw not_found();
  Json st = status_json(*r, now_ms);
  if (archived) {
    if (r->state == "archived") return {{"ok", true}, {"state", "archived"}};
    if (st["state"] == "active" || r->state == "discarded")
      throw NtError{409, "not_archivable", "Could not archive the note."};
    // A cut-off call has no end yet, so archiving supplies one; an ended call keeps its own.
    // Restoring goes to ended, not active, so an archived cut-off call does not become live again.
    Stmt s(db_, "UPDATE nt_sessions SET state = 'archived', archived_ms = ?2, "
                "ended_ms = COALESCE(ended_ms, ?2) WHERE id = ?1");
    s.bind(1, id).bind(2, now_ms).run();
    return {{"ok", true}, {"state", "archived"}};
  }
  if (r->state != "archived") {
    if (r->state == "ended") return {{"ok", true}, {"state", "ended"}};
    throw NtError{409, "not_archived", "Could not restore the note."};
  }
  Stmt s(db_, "UPDATE nt_sessions SET state = 'ended', archived_ms = NULL WHERE id = ?1");
  s.bind(1, id).run();
  return {{"ok", true}, {"state", "ended"}};
}

// Does not test the id: an unknown one gives an empty list. The route has already run check for
// existence and ownership.
std::vector<Json> NtStore::segments(const std::string& id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT seq, text, at_ms FROM nt_segments WHERE session_id = ?1 ORDER BY seq");
  s.bind(1, id);
  std::vector<Json> out;
  while (s.step()) out.push_back({{"seq", s.integer(0)}, {"text", s.text(1)}, {"at_ms", s.integer(2)}});
  return out;
}

// Each view shows one computed state: default the ended calls, cut_off the interrupted, archived
// the archived. A live call appears in none of them. Newest come first, by end time or, without
// one, by last sign of life.
std::vector<Json> NtStore::list(const std::string& owner, const std::string& view, int64_t now_ms) {
  std::lock_guard lock(mu_);
  std::string sql = std::string("SELECT ") + kRowColumns +
                    " FROM nt_sessions WHERE owner = ?1 AND state IN ('active','ended','archived') "
                    "ORDER BY COALESCE(ended_ms, last_seen_ms) DESC, created_ms DESC";
  Stmt s(db_, sql.c_str());
  s.bind(1, owner);
  std::vector<Json> out;
  // The limit of 200 counts matching calls, not rows read. A LIMIT in the SQL would count before
  // the state is computed, and could hide cut-off calls behind many ended ones.
  while (s.step() && out.size() < 200) {
    Row r = read_row<Row>(s);
    Json st = status_json(r, now_ms);
    std::string state = st["state"];
    bool want = (view == "default" && state == "ended") || (view == "cut_off" && state == "interrupted") ||
                (view == "archived" && state == "archived");
    if (!want) continue;
    auto client = client_json(r.owner, r.client_id);
    Json draft = parse_or(r.draft, Json());
    std::string summary = r.summary;
    if (summary.empty() && draft.is_object() && draft.contains("summary") && draft["summary"].is_string())
      summary = draft["summary"].get<std::string>();
    Json item = st;
    item["client_id"] = r.client_id.empty() ? Json(nullptr) : Json(r.client_id);
    item["client_name"] = client ? (*client)["name"] : Json(nullptr);
    item["summary"] = summary;
    item["notes"] = r.notes;
    item["facts"] = parse_or(r.facts, Json::array());
    item["outcome"] = r.outcome.empty() ? Json(nullptr) : Json(r.outcome);
    item["started_at"] = iso(r.created_ms);
    item["ended_at"] = r.ended_ms ? iso(r.ended_ms) : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

// Ended notes without a client. Archived ones are left out, and so are cut-off calls, which are
// still stored as active.
std::vector<Json> NtStore::unfiled(const std::string& owner) {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "SELECT id, COALESCE(summary,''), created_ms, COALESCE(ended_ms,0) FROM nt_sessions WHERE owner = ?1 "
         "AND state = 'ended' AND client_id IS NULL ORDER BY ended_ms DESC LIMIT 200");
  s.bind(1, owner);
  std::vector<Json> out;
  while (s.step())
    out.push_back({{"session_id", s.text(0)},
                   {"summary", s.text(1)},
                   {"started_at", iso(s.integer(2))},
                   {"ended_at", iso(s.integer(3))}});
  return out;
}

// The whole batch becomes one row, with its list kept as JSON text, so an empty list also adds a
// row.
void NtStore::add_events(const std::string& owner, const Json& events, int64_t now_ms) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "INSERT INTO nt_events (owner, stored_ms, events) VALUES (?1, ?2, ?3)");
  s.bind(1, owner).bind(2, now_ms).bind(3, events.dump()).run();
}

// One row is enough: it is the active call seen most recently, so if that one counts as cut off,
// the owner's others do too.
std::optional<Json> NtStore::presence(const std::string& owner, int64_t now_ms) {
  std::lock_guard lock(mu_);
  std::string sql = std::string("SELECT ") + kRowColumns +
                    " FROM nt_sessions WHERE owner = ?1 AND state = 'active' ORDER BY last_seen_ms DESC LIMIT 1";
  Stmt s(db_, sql.c_str());
  s.bind(1, owner);
  if (!s.step()) return std::nullopt;
  Row r = read_row<Row>(s);
  Json st = status_json(r, now_ms);
  if (st["state"] != "active") return std::nullopt;
  return Json{{"session_id", r.id}, {"surface", r.surface}, {"client_id", r.client_id.empty() ? Json(nullptr) : Json(r.client_id)},
              {"started_at", iso(r.created_ms)}};
}

std::string coach_line_for(const std::string& text) {
  static const std::regex dont_know(R"(\b(i|we) (really )?(don'?t|do not) (really )?know\b)", std::regex::icase);
  static const std::regex cd(R"(\b(cd|cds|certificate)\b)", std::regex::icase);
  static const std::regex cd_due(R"(\b(due|matur\w*|renew\w*|roll\w*)\b)", std::regex::icase);
  static const std::regex account(R"(401\s?\(?k\)?|403\s?\(?b\)?|\bira\b|\bpension\b)", std::regex::icase);
  static const std::regex retire(R"(\bretir(e|ing)\b)", std::regex::icase);
  static const std::regex when(R"(\b(next|this|soon|years?|in \w+)\b)", std::regex::icase);
  static const std::regex worry(R"(\b(worried|nervous|scared|afraid)\b)", std::regex::icase);
  if (std::regex_search(text, dont_know)) return "Has anybody ever walked you through that?";
  if (std::regex_search(text, cd) && std::regex_search(text, cd_due))
    return "Ask what they plan to do when the CD comes due.";
  if (std::regex_search(text, account)) return "Ask who helps them with that account today.";
  if (std::regex_search(text, retire) && std::regex_search(text, when))
    return "Ask what they want that first year of retirement to look like.";
  if (std::regex_search(text, worry)) return "Ask what worries them most about it, then let them talk.";
  return {};
}

}  // namespace kiv::standin::notetaker
