// The stand-in's CRM store: the setter's book (clients, signals, deals), the financial experts and
// their booked times, the advisor's leads and meetings (the hosted backend's `prospects` and
// `prospect_meetings`), inbox threads and a few recorded requests, kept per workspace. It shares
// the account store's file (auth.sqlite3) and handle, so a booking writes its deal, its booked time
// and the advisor's meeting row in one transaction.
//
// A workspace is the member's own membership row: its id is the member's user id. Every read and
// write below takes the workspace id and touches only rows carrying it.
//
// Its tables are in schema.h. Other areas reach it through api.h.
//
// Times are UTC texts "YYYY-MM-DDTHH:MM:SS.000Z" (the form the page's Date.toISOString gives, so
// ranges compare as text); booking slots are offered and taken as wall-clock times in
// America/New_York ("YYYY-MM-DDTHH:MM"), the advisors' time zone.
//
// Failures: methods throw CrmError (status, message) for the caller's mistakes and
// std::runtime_error for database faults; a failed transaction is rolled back.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::standin {
class Database;
}

namespace kiv::standin::crm {

using Json = nlohmann::json;

struct CrmError {
  int status;
  std::string message;
  Json extra = Json::object();  // further fields of the answer, such as the client a new one duplicates
};

inline constexpr const char* kTimeTaken = "That time was just taken. Pick another time.";
inline constexpr const char* kOpenAppointment =
    "This client already has an open appointment. It is in your deal queue.";

// Seconds since the epoch; tests of time logic pass their own.
using Clock = int64_t;

// Texts: at most 1,600 characters, and at most kTextsPerWindow to one client in kTextWindowSeconds.
inline constexpr size_t kMaxTextCharacters = 1600;
inline constexpr int kTextsPerWindow = 10;
inline constexpr Clock kTextWindowSeconds = 600;
Clock now_s();

// The agent's own clock as the page gives it: from each instant on (ascending), the offset from
// UTC in minutes, so a change of the clocks within the days asked about is kept.
struct AgentClock {
  static constexpr size_t kMaxSpans = 16;
  std::vector<std::pair<Clock, int>> spans;
  // `t` as the agent's wall clock reads it, written as if it were UTC.
  Clock wall(Clock t) const;
};

std::string iso_utc(Clock t);                        // "2026-12-15T15:00:00.000Z"
std::optional<Clock> parse_iso_utc(const std::string& text);
// Eastern wall time ("YYYY-MM-DDTHH:MM") to and from an instant, with US daylight-saving rules.
std::optional<Clock> eastern_to_utc(const std::string& wall);
std::string utc_to_eastern(Clock t);

// The open times of an expert: weekdays 9:00 to 16:00 Eastern on the hour, for the next 14 days,
// no sooner than 30 minutes from `now`.
std::vector<std::string> offered_slots(Clock now);

class Store {
 public:
  // Opens (and creates tables in) the database file; `seed` is "", "demo" or "bench".
  Store(const std::filesystem::path& db_path, std::string seed);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Makes sure the workspace has its first expert and, when seeding, its seeded book.
  void touch(const std::string& ws, const std::string& member_name);

  // The signals payload: book, signals (open ones), deals, stages, clients.
  // `view` "advisor" gives the signals of the clients booked with an expert instead of the open ones.
  Json signals_payload(const std::string& ws, Clock now, const std::string& view = "setter");
  Json deal_search(const std::string& ws, const std::string& text);
  Json booking_options(const std::string& ws, Clock now);

  // Books a time (or, with an empty slot, saves the client without one). Body fields: expertId,
  // slot (Eastern wall time), clientId or client {firstName, lastName, phone, email, state, ...},
  // signalId, details (the wizard's answers). Gives {deal, client}.
  Json book(const std::string& ws, const Json& body, Clock now);
  // Moves a deal to a new time: dealId, expertId, slot.
  Json rebook(const std::string& ws, const Json& body, Clock now);
  Json set_stage(const std::string& ws, const Json& body, Clock now);
  Json decline_signal(const std::string& ws, const std::string& signal_id, const std::string& code);
  // "Bad time, call later": the signal leaves the list until `when` (UTC ISO time, within a year),
  // then comes back; reopening (the undo) puts a later or declined signal back at once.
  Json call_later(const std::string& ws, const std::string& signal_id, const std::string& when, Clock now);
  Json reopen_signal(const std::string& ws, const std::string& signal_id);

  // A client with signals, deals, notes, the setter's hand-over, booked times and threads.
  Json client_profile(const std::string& ws, const std::string& client_id, Clock now);
  // The client a lead (a prospects row) was booked from; 404 when there is none.
  std::string client_for_prospect(const std::string& ws, const std::string& prospect_id);
  // A new client whose phone or e-mail is already on one of the workspace's clients is refused
  // (409, `duplicateOf` {id, name, by}) unless `onDuplicate` is "add".
  Json create_client(const std::string& ws, const Json& fields);
  Json update_client(const std::string& ws, const std::string& id, const Json& fields);
  // Imports already checked rows; a row matching a client by phone or e-mail is skipped, updates
  // that client, or is added anyway (`on_duplicate` "skip", "update", "add"). Gives {imported,
  // updated, duplicates, skipped (rows that fail the checks)}.
  Json import_clients(const std::string& ws, const Json& rows, const std::string& on_duplicate = "skip");

  Json prospects(const std::string& ws, const std::string& query);
  // The booked calls of `day` (the agent's own day, [from, to), at most 26 hours), else of the
  // Eastern day, and the calls waiting on an outcome.
  Json activity_today(const std::string& ws, Clock now, std::optional<std::pair<Clock, Clock>> day = std::nullopt);
  // `clock`: the agent's own clock, so the answer speaks it.
  Json assistant_turn(const std::string& ws, const std::string& message, Clock now,
                      const std::optional<AgentClock>& clock = std::nullopt);
  Json inbox(const std::string& ws);
  Json thread(const std::string& ws, const std::string& id);
  // A client's texts (clears their unread mark), the conversations latest first, and one send
  // {contactType:"client", contactId, to, message} taken into the outbox.
  Json sms_thread(const std::string& ws, const std::string& contact_type, const std::string& contact_id);
  Json sms_conversations(const std::string& ws);
  Json send_sms(const std::string& ws, const Json& body, Clock now);
  Json referral(const std::string& ws);
  Json onboarding(const std::string& ws);
  void record_request(const std::string& ws, const std::string& kind, const Json& body);

  // Fills the workspace with a book: "demo" (a realistic day) or "bench" (20,000 clients, 2,000
  // open signals). Does nothing for a workspace already seeded.
  void seed(const std::string& ws, const std::string& kind, Clock now);
  // Seeds each of these workspaces not seeded yet (kiv-standin --seed).
  void seed_all(const std::vector<std::string>& workspaces, const std::string& kind, Clock now);

  // The backend's table reads the page makes: one of the workspace's leads, and its meetings in a
  // time range (from, to and not_status may be empty).
  std::optional<Json> prospect(const std::string& ws, const std::string& id);
  std::vector<Json> meetings(const std::string& ws, const std::string& from, const std::string& to,
                             const std::string& not_status, int limit);

  // What a call about a client shows of it; nullopt when the workspace has no such client.
  struct ClientCard {
    std::string name;   // "First Last", "" when neither is known
    std::string state;  // two letters or ""
    std::vector<std::pair<std::string, std::string>> key_facts;  // ("Policy", ...), ("Product", ...), ("Money", ...)
  };
  std::optional<ClientCard> client_card(const std::string& ws, const std::string& client_id);

  // A call's note filed on a client (crm/call_notes.cpp). Storing the same call again replaces its
  // note; an outcome moves the client's newest open deal to the stage of the same meaning.
  struct CallRecord {
    std::string session_id;
    std::string client_id;
    int64_t started_ms = 0;
    int64_t duration_ms = 0;
    std::string summary, notes, outcome;
  };
  struct CallFiled {
    bool note_saved = false;     // the client is in the workspace and holds the note
    bool outcome_saved = false;  // the deal stands at the outcome's stage (moved now, or further on)
  };
  CallFiled record_call(const std::string& ws, const CallRecord& call, Clock now);

  // What a call taken on a signal carries (crm/signal_card.cpp): the signal's topic and the talk
  // flow's opener and offer; nullopt when the workspace has no such signal.
  struct SignalCard {
    std::string topic, opener, offer;
  };
  std::optional<SignalCard> signal_card(const std::string& ws, const std::string& signal_id);

 private:
  Json client_json(const std::string& ws, const std::string& id);
  std::string ensure_prospect(const std::string& ws, const std::string& client_id);
  void take_slot(const std::string& ws, const std::string& expert_id, const std::string& slot, Clock now,
                 const std::string& deal_id, Clock* at);
  std::string upsert_client_from(const std::string& ws, const Json& body);
  Json call_notes(const std::string& ws, const std::string& client_id);  // caller holds mu_
  // Callers hold mu_.
  Json handover_of(const std::string& ws, const std::string& client_id);
  Json booked_times(const std::string& ws, const std::string& client_id);
  Json client_threads(const std::string& ws, const std::string& client_id);
  Json sms_messages(const std::string& ws, const std::string& client_id, bool* unread);

  std::shared_ptr<Database> database_;
  sqlite3* db_;
  std::mutex& mu_;  // the file's one lock, shared with the account store
  std::string seed_kind_;
  std::unordered_set<std::string> touched_;
};

// The assistant's plain rules over a workspace's data (kept apart so they can be read and tested).
// `book` holds `deals` (clientName, stageKey, appointmentAt), `signals` (name, tier, headline) and
// `meetings` (clientName, at). Gives {reply, known}: known is false when no rule fits the question.
// With `clock` the times are the agent's wall clock (no "ET"); without, Eastern with "ET".
Json assistant_answer(const std::string& message, const Json& book, Clock now,
                      const std::optional<AgentClock>& clock = std::nullopt);

}  // namespace kiv::standin::crm
