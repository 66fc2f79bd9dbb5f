/*
 * Keeps a workspace's clients, signals, deals, bookings, texts and requests in SQLite and shapes
 * them into JSON replies. Entry methods check the request, take mu_, run statements with bound
 * values and read back what they changed; a refused request leaves as a CrmError with a status and
 * a sentence to show. Helpers such as client_json, sms_messages, take_slot and ensure_prospect
 * count on the caller holding mu_, while signals_payload and onboarding lock for themselves and so
 * are called before the caller locks. Times are stored as UTC text that sorts in time order;
 * Eastern wall time appears at the edges, in slots and replies.
 */
#include "tools/standin/crm/store.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>

#include "tools/standin/core/db.h"
#include "tools/standin/core/ids.h"
#include "tools/standin/core/json.h"
#include "tools/standin/core/text.h"
#include "tools/standin/crm/schema.h"

namespace kiv::standin::crm {

using kiv::standin::new_uuid;

namespace {

using namespace std::chrono;

constexpr Clock kDay = 86400;
const std::set<std::string> kOpenStages = {"new", "appointment_set", "reschedule"};
// A deal in one of these stages no longer counts as in progress in signals_payload, and the same
// set fills isFinal in the stage list sent to the page.
const std::set<std::string> kFinalStages = {"funded", "lost", "disqualified"};
// set_stage demands one of these codes when a deal moves to "lost" and stores no reason for other
// stages.
const std::set<std::string> kLostReasons = {"went_elsewhere", "do_nothing", "no_contact", "other"};

struct StageDef {
  const char* key;
  const char* label;
};
// The order here is the order the page gets, since signals_payload sends the index as position.
// The count must match the rows: a larger number would leave entries with null keys, which
// is_stage would then compare against a string.
constexpr std::array<StageDef, 12> kStages = {{
    {"new", "New"},
    {"appointment_set", "Appointment set"},
    {"reschedule", "Reschedule"},
    {"no_show", "No-show"},
    {"first_call_done", "First call done"},
    {"second_call", "Second call"},
    {"third_call", "Third call"},
    {"signed", "Signed"},
    {"funded", "Funded"},
    {"lost", "Lost"},
    {"disqualified", "Disqualified"},
    {"nurture", "Nurture"},
}};

// Codes are upper case, so read_client_fields upper-cases what was typed before it looks here;
// "ny" is accepted and stored as "NY".
const std::set<std::string> kStates = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "DC", "FL", "GA", "HI", "ID", "IL", "IN", "IA", "KS",
    "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC",
    "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};

bool is_stage(const std::string& s) {
  return std::any_of(kStages.begin(), kStages.end(), [&](const StageDef& d) { return s == d.key; });
}

// A missing key and a value that is not a string both give an empty string, so callers need one
// test for "not given" and a wrong type does not throw.
std::string text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A NULL column becomes JSON null rather than "", which lets the page tell a value that was not
// recorded from a blank one.
Json opt_text(const Stmt& s, int col) { return s.is_null(col) ? Json(nullptr) : Json(s.text(col)); }

// Outer white space goes before the length limit is applied, so padding does not use up the limit.
// For "  Ann \n" b is 2 and e is 4, which keeps three characters. Text of nothing but white space
// has no b and becomes empty, which callers read as not given.
std::string trimmed(std::string s, size_t max = 200) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  return kiv::standin::cut_utf8(std::move(s), max);
}

// The cast to unsigned char matters: tolower is undefined for a negative char, which is what bytes
// of non-ASCII text are where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Ten digits (or eleven starting with 1) shown as "(555) 123-4567"; empty when not a phone number.
std::string phone_shown(const std::string& raw) {
  // The result doubles as the stored form of a client's phone, so duplicate_of and send_sms can
  // compare phones as plain strings. "1-555-123-4567" has eleven digits, loses the leading 1 and
  // becomes "(555) 123-4567"; "555-123-4567 x9" also has eleven but starts with 5, so it gives an
  // empty string.
  std::string d;
  for (char c : raw)
    if (c >= '0' && c <= '9') d += c;
  if (d.size() == 11 && d[0] == '1') d = d.substr(1);
  if (d.size() != 10) return {};
  return "(" + d.substr(0, 3) + ") " + d.substr(3, 3) + "-" + d.substr(6);
}

// floor rounds towards the past, so a time before 1970 still falls on its own day; a plain cast
// would round it up to the next one.
sys_days day_of(Clock t) { return floor<days>(sys_seconds{seconds{t}}); }
Clock at_day(sys_days d, int hour = 0, int minute = 0) {
  return duration_cast<seconds>(d.time_since_epoch()).count() + hour * 3600 + minute * 60;
}

// Summer time runs from the second Sunday in March up to, but not including, the first Sunday in
// November, judged by the whole day. Both changes fall on a Sunday, and offered_slots skips
// Sundays, so no bookable hour lies on a change day. In 2024 the range is March 10 to November 2.
bool eastern_summer(sys_days d) {
  year_month_day ymd{d};
  sys_days start{ymd.year() / March / Sunday[2]};
  sys_days end{ymd.year() / November / Sunday[1]};
  return d >= start && d < end;
}

}  // namespace

Clock now_s() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

// The text has a fixed width with the largest unit first, so comparing two of these as strings
// orders them by time. The SQL range filters, the ORDER BY clauses and the lookup of taken slots
// rest on this. The first 16 characters are the minute form that eastern_to_utc accepts.
std::string iso_utc(Clock t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm g{};
  gmtime_r(&tt, &g);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &g);
  return buf;
}

// Needs at least "YYYY-MM-DDTHH:MM", so a bare date is too short and callers add "T00:00" to it.
// Seconds are read when a colon follows the minutes and otherwise stay 0; what comes after them,
// such as ".000Z", is not looked at. The calendar check refuses dates that do not exist, such as
// 2023-02-30.
std::optional<Clock> parse_iso_utc(const std::string& text) {
  int y, mo, d, h, mi, s = 0;
  if (text.size() < 16 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d", &y, &mo, &d, &h, &mi) != 5) return std::nullopt;
  if (text.size() >= 19 && text[16] == ':') std::sscanf(text.c_str() + 17, "%2d", &s);
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return at_day(sys_days{ymd}, h, mi) + s;
}

// Takes exactly the 16-character minute form, with digits checked place by place because sscanf
// alone would let spaces and signs through. The wall time is first parsed as if it were UTC, then
// moved by the offset of its own date: "2024-07-01T09:00" gains 4 hours and becomes 13:00 UTC,
// while the same hour in January gains 5 and becomes 14:00.
std::optional<Clock> eastern_to_utc(const std::string& wall) {
  if (wall.size() != 16 || wall[4] != '-' || wall[7] != '-' || wall[10] != 'T' || wall[13] != ':') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
    if (wall[i] < '0' || wall[i] > '9') return std::nullopt;
  auto local = parse_iso_utc(wall);
  if (!local) return std::nullopt;
  return *local + (eastern_summer(day_of(*local)) ? 4 : 5) * 3600;
}

// The offset depends on the local date, which is not known until an offset is applied, so winter
// time is tried first and the result is moved an hour if that date is in summer. 13:00 UTC on
// 2024-07-01 gives 08:00 at first, then 09:00.
std::string utc_to_eastern(Clock t) {
  Clock local = t - 5 * 3600;
  if (eastern_summer(day_of(local))) local = t - 4 * 3600;
  return iso_utc(local).substr(0, 16);
}

// The bookable times as Eastern wall text, in ascending order: weekdays, on the hour from 9:00 to
// 16:00. booking_options shows this list and take_slot checks against it again, so both follow a
// rule changed here.
std::vector<std::string> offered_slots(Clock now) {
  std::vector<std::string> out;
  auto today = day_of(*parse_iso_utc(utc_to_eastern(now)));
  // Fifteen dates are walked because a window of 14 days that opens in the middle of a day ends on
  // the fifteenth date. The check on the exact time below trims both ends.
  for (int i = 0; i <= 14; ++i) {
    sys_days d = today + days{i};
    weekday wd{d};
    if (wd == Saturday || wd == Sunday) continue;
    for (int h = 9; h <= 16; ++h) {
      std::string wall = iso_utc(at_day(d, h)).substr(0, 16);
      Clock at = *eastern_to_utc(wall);
      // A slot must start at least 30 minutes from now and less than 14 days ahead. At 8:30 the
      // 9:00 slot is still offered; at 8:31 it is gone.
      if (at >= now + 30 * 60 && at < now + 14 * kDay) out.push_back(wall);
    }
  }
  return out;
}

Store::Store(const std::filesystem::path& db_path, std::string seed)
    : database_(Database::open(db_path)), db_(database_->handle()), mu_(database_->mutex()),
      seed_kind_(std::move(seed)) {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure and a second Store in the same process is fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  std::lock_guard lock(mu_);
  database_->exec(kSchema);
  // Files from before threads named their client: add the column and link threads by name once.
  bool has_client = false;
  {
    Stmt cols(db_, "PRAGMA table_info(crm_threads)");
    while (cols.step()) has_client = has_client || cols.text(1) == "client_id";
  }
  if (!has_client)
    database_->exec("ALTER TABLE crm_threads ADD COLUMN client_id TEXT;"
                    "UPDATE crm_threads SET client_id = (SELECT c.id FROM crm_clients c WHERE c.workspace_id = "
                    "crm_threads.workspace_id AND c.first_name || ' ' || c.last_name = crm_threads.with_name LIMIT 1)");
  database_->exec(kSchemaAfterMigration);
}

Store::~Store() = default;

// Readies a workspace on first use and remembers it in touched_, so later calls return after one
// lookup. The first lock is released before seed runs and taken again afterwards. touched_ lives
// in memory, so after a restart the steps run once more; the query on crm_experts then keeps a
// second default expert from being added.
void Store::touch(const std::string& ws, const std::string& member_name) {
  {
    std::lock_guard lock(mu_);
    if (touched_.count(ws)) return;
  }
  if (!seed_kind_.empty()) seed(ws, seed_kind_, now_s());
  std::lock_guard lock(mu_);
  Stmt has(db_, "SELECT 1 FROM crm_experts WHERE workspace_id = ?1 LIMIT 1");
  has.bind(1, ws);
  if (!has.step()) {
    // A new workspace books with its own member until it adds experts.
    Stmt ins(db_, "INSERT INTO crm_experts (id, workspace_id, name) VALUES (?1, ?2, ?3)");
    ins.bind(1, new_uuid()).bind(2, ws).bind(3, member_name.empty() ? std::string("You") : member_name).run();
  }
  touched_.insert(ws);
}

// ---- reads --------------------------------------------------------------------------------------

namespace {

// With one part missing there is no stray space: an empty first name gives just the last name, and
// two empty parts give an empty string.
std::string full_name(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

// Full years lived, with one taken off until this year's birthday: born 1960-06-15 and seen on
// 2025-06-14 gives 65, then 64. A birth date that is missing or cannot be read gives -1, which
// signals_payload turns into null.
int age_at(const std::string& birth, Clock now) {
  auto b = parse_iso_utc(birth.size() == 10 ? birth + "T00:00" : birth);
  if (!b) return -1;
  year_month_day bd{day_of(*b)}, td{day_of(now)};
  int age = static_cast<int>(td.year()) - static_cast<int>(bd.year());
  if (td.month() < bd.month() || (td.month() == bd.month() && td.day() < bd.day())) --age;
  return age;
}

// Whole days from `now` to a date text, rounded up.
int days_until(const std::string& date, Clock now) {
  // Both sides are cut down to their UTC day before subtracting, so the time of day plays no part:
  // 23:50 today to 00:10 tomorrow is 1. A past date gives a negative number, and text that cannot
  // be read gives 0, the same as today.
  auto t = parse_iso_utc(date.size() == 10 ? date + "T00:00" : date);
  if (!t) return 0;
  auto d = (day_of(*t) - day_of(now)).count();
  return static_cast<int>(d);
}

// This one list serves two uses: it goes out with the signals for the page to show, and
// decline_signal accepts a code only if it is found here. A reason added here is therefore offered
// and accepted at once.
Json decline_reasons() {
  return Json::array({{{"code", "not_interested"}, {"label", "Not interested"}},
                      {{"code", "has_advisor"}, {"label", "Already has someone"}},
                      {{"code", "call_later"}, {"label", "Bad time, call later"}},
                      {{"code", "wrong_number"}, {"label", "Wrong number"}}});
}

}  // namespace

// Builds the whole page in one pass under the lock: signals, deals, clients, stages and
// call-backs. deal_search, client_profile and assistant_turn pick what they need from the same
// result, so renaming a key here also changes them. The view decides which signals are listed; the
// deals and clients are the same for both views.
Json Store::signals_payload(const std::string& ws, Clock now, const std::string& view) {
  std::lock_guard lock(mu_);
  Json out;
  // Filled while the signals are read and used further down to mark a client "Signal open" instead
  // of "Watching", so the signals have to come first. It holds the clients whose signals this view
  // lists, which means the same client can be marked differently in the other view.
  std::unordered_set<std::string> with_signal;
  Json signals = Json::array();
  {
    // The setter works the open signals; the advisor sees those of the clients booked with an
    // expert, including the signal that led to the booking.
    const char* which = view == "advisor"
                            ? "s.status IN ('open', 'booked') AND s.client_id IN (SELECT d.client_id FROM crm_deals d "
                              "WHERE d.workspace_id = ?1 AND d.appointment_at IS NOT NULL)"
                            : "(s.status = 'open' OR (s.status = 'later' AND s.id IN (SELECT k.signal_id FROM crm_callbacks k "
                              "WHERE k.workspace_id = ?1 AND k.follow_up_at <= ?2)))";
    std::string sql = std::string("SELECT s.id, s.client_id, s.tier, s.window_start, s.window_end, s.event_date, s.body, "
                                  "c.first_name, c.last_name, c.phone, c.birth_date, cb.follow_up_at FROM crm_signals s "
                                  "JOIN crm_clients c ON c.id = s.client_id LEFT JOIN crm_callbacks cb ON cb.signal_id = s.id "
                                  "WHERE s.workspace_id = ?1 AND ") +
                      which + " ORDER BY s.window_end ASC";
    Stmt s(db_, sql.c_str());
    s.bind(1, ws);
    // The advisor's condition has no ?2, and SQLite reports an error for a value bound to a
    // parameter the statement lacks. The setter's condition needs it to tell whether a call-back
    // is due.
    if (view != "advisor") s.bind(2, iso_utc(now));
    while (s.step()) {
      Json body = kiv::standin::parse_json(s.text(6));
      if (!body.is_object()) body = Json::object();
      std::string start = s.text(3), end = s.text(4);
      int left = days_until(end, now);
      // The window's length in days, kept at 1 or more because the fraction below divides by it. A
      // window that opened 5 days ago and closes in 15 has a length of 15 - (-5) = 20 and a
      // fraction of 15/20 = 0.75. One that opens in 5 days and closes in 25 gives 25/20, which the
      // clamp brings down to 1.
      int total = std::max(1, days_until(end, now) - days_until(start, now));
      int age = age_at(s.text(10), now);
      Json sig = {{"id", s.text(0)},
                  {"clientId", s.text(1)},
                  {"name", full_name(s.text(7), s.text(8))},
                  {"tier", s.text(2)},
                  {"isSample", false},
                  {"age", age < 0 ? Json(nullptr) : Json(age)},
                  {"phone", s.text(9)},
                  {"eventDate", opt_text(s, 5)},
                  {"windowStart", start},
                  {"windowEnd", end},
                  {"daysLeft", std::max(0, left)},
                  {"totalDays", total},
                  {"windowRemainingFraction", std::clamp(static_cast<double>(left) / total, 0.0, 1.0)},
                  {"beforeWindow", days_until(start, now) > 0},
                  {"cooling", false},
                  {"declineReasons", decline_reasons()}};
      // These come from the signal's stored body. A key the body lacks is sent as null, so the
      // page finds the same set of keys on each signal whatever was stored.
      for (const char* k : {"headline", "topic", "policyLine", "productLabel", "worth", "explanation", "example",
                            "ruleLine", "facts", "flow"})
        sig[k] = body.contains(k) ? body[k] : Json(nullptr);
      sig["followUpAt"] = opt_text(s, 11);
      with_signal.insert(s.text(1));
      signals.push_back(std::move(sig));
    }
  }
  Json deals = Json::array();
  int in_progress = 0;
  {
    Stmt s(db_,
           "SELECT d.id, d.client_id, d.stage_key, d.appointment_at, d.appointment_canceled_at, d.stage_updated_at, "
           "d.created_at, d.follow_up_at, d.nurture_due, d.lost_reason, e.name, d.signal_headline, d.note, "
           "c.first_name, c.last_name, c.state FROM crm_deals d JOIN crm_clients c ON c.id = d.client_id "
           "LEFT JOIN crm_experts e ON e.id = d.expert_id WHERE d.workspace_id = ?1 ORDER BY d.created_at DESC");
    s.bind(1, ws);
    while (s.step()) {
      std::string stage = s.text(2);
      // Stages outside the final set count, so a deal in "no_show" or "nurture" is still in
      // progress while a "lost" one is not.
      if (!kFinalStages.count(stage)) ++in_progress;
      deals.push_back({{"id", s.text(0)},
                       {"clientId", s.text(1)},
                       {"clientName", full_name(s.text(13), s.text(14))},
                       {"stageKey", stage},
                       {"appointmentAt", opt_text(s, 3)},
                       {"appointmentCanceledAt", opt_text(s, 4)},
                       {"stageUpdatedAt", s.text(5)},
                       {"createdAt", s.text(6)},
                       {"followUpAt", opt_text(s, 7)},
                       {"nurtureDue", opt_text(s, 8)},
                       {"lostReason", opt_text(s, 9)},
                       {"closerName", opt_text(s, 10)},
                       {"signalHeadline", opt_text(s, 11)},
                       {"note", opt_text(s, 12)},
                       {"state", opt_text(s, 15)}});
    }
  }
  Json clients = Json::array();
  {
    Stmt s(db_,
           "SELECT id, first_name, last_name, policy, next_moment, email, phone, city, state FROM crm_clients "
           "WHERE workspace_id = ?1 ORDER BY last_name COLLATE NOCASE, first_name COLLATE NOCASE");
    s.bind(1, ws);
    while (s.step()) {
      std::string id = s.text(0);
      clients.push_back({{"id", id},
                         {"name", full_name(s.text(1), s.text(2))},
                         {"policy", opt_text(s, 3)},
                         {"nextMoment", opt_text(s, 4)},
                         {"status", with_signal.count(id) ? "Signal open" : "Watching"},
                         {"email", opt_text(s, 5)},
                         {"phone", opt_text(s, 6)},
                         {"city", opt_text(s, 7)},
                         {"state", opt_text(s, 8)}});
    }
  }
  Json stages = Json::array();
  for (size_t i = 0; i < kStages.size(); ++i)
    stages.push_back({{"stageKey", kStages[i].key},
                      {"label", kStages[i].label},
                      {"position", i},
                      {"isFinal", kFinalStages.count(kStages[i].key) > 0}});
  // The counts are taken here, before the arrays are moved into the reply below; after the move
  // they could no longer be relied on for their size.
  out["book"] = {{"clientCount", clients.size()},
                 {"lastCheckedAt", iso_utc(now)},
                 {"openSignalCount", signals.size()},
                 {"dealsInProgressCount", in_progress}};
  out["signals"] = std::move(signals);
  out["deals"] = std::move(deals);
  {
    // Every call-back still waiting, due or not, soonest first.
    Json callbacks = Json::array();
    Stmt k(db_, "SELECT k.signal_id, k.client_id, k.follow_up_at, c.first_name, c.last_name, s.body FROM crm_callbacks k "
                "JOIN crm_signals s ON s.id = k.signal_id JOIN crm_clients c ON c.id = k.client_id "
                "WHERE k.workspace_id = ?1 AND s.status = 'later' ORDER BY k.follow_up_at LIMIT 500");
    k.bind(1, ws);
    while (k.step()) {
      Json body = kiv::standin::parse_json(k.text(5));
      callbacks.push_back({{"signalId", k.text(0)},
                           {"clientId", k.text(1)},
                           {"followUpAt", k.text(2)},
                           {"name", full_name(k.text(3), k.text(4))},
                           {"headline", body.is_object() ? text_of(body, "headline") : std::string()}});
    }
    out["callbacks"] = std::move(callbacks);
  }
  out["stages"] = std::move(stages);
  out["clients"] = std::move(clients);
  return out;
}

// An empty search returns the full list of deals. Otherwise the text may stand anywhere in the
// client's name, with case ignored, so "smi" finds "Ann Smith". No lock is taken here because
// signals_payload takes it.
Json Store::deal_search(const std::string& ws, const std::string& text) {
  Json all = signals_payload(ws, now_s())["deals"];
  std::string q = lower(trimmed(text));
  Json out = Json::array();
  for (auto& d : all)
    if (q.empty() || lower(d["clientName"].get<std::string>()).find(q) != std::string::npos) out.push_back(d);
  return {{"deals", out}};
}

// Offers each expert the common slots minus the ones that expert already has booked, so one
// expert's booking does not close the time for another. What is shown is not held for the caller:
// take_slot checks it again when the booking is made.
Json Store::booking_options(const std::string& ws, Clock now) {
  std::lock_guard lock(mu_);
  auto slots = offered_slots(now);
  Json experts = Json::array();
  Stmt e(db_, "SELECT id, name FROM crm_experts WHERE workspace_id = ?1 ORDER BY name");
  e.bind(1, ws);
  while (e.step()) {
    std::string id = e.text(0);
    std::set<std::string> taken;
    Stmt b(db_, "SELECT slot_at FROM crm_bookings WHERE expert_id = ?1");
    b.bind(1, id);
    while (b.step()) taken.insert(b.text(0));
    Json open = Json::array();
    for (auto& wall : slots) {
      // Bookings are stored as the UTC text that take_slot writes, so the wall time goes through
      // the same conversion and a plain string lookup is enough. Both forms are returned: slot is
      // what a booking request sends back, at is the moment itself.
      std::string at = iso_utc(*eastern_to_utc(wall));
      if (!taken.count(at)) open.push_back({{"slot", wall}, {"at", at}});
    }
    experts.push_back({{"id", id}, {"name", e.text(1)}, {"slots", open}});
  }
  return {{"zone", "America/New_York"}, {"experts", experts}};
}

// Loads one client, with the caller holding mu_. A client of another workspace gets the same 404
// as one that does not exist. Several methods call this for that check alone, before they read or
// change something that hangs on the client.
Json Store::client_json(const std::string& ws, const std::string& id) {
  Stmt s(db_,
         "SELECT id, first_name, last_name, phone, email, city, state, birth_date, policy, product, money, "
         "helped_with, next_moment, next_moment_at, created_at FROM crm_clients WHERE id = ?1 AND workspace_id = ?2");
  s.bind(1, id).bind(2, ws);
  if (!s.step()) throw CrmError{404, "This client is not in your workspace."};
  return {{"id", s.text(0)},
          {"firstName", s.text(1)},
          {"lastName", s.text(2)},
          {"name", full_name(s.text(1), s.text(2))},
          {"phone", opt_text(s, 3)},
          {"email", opt_text(s, 4)},
          {"city", opt_text(s, 5)},
          {"state", opt_text(s, 6)},
          {"birthDate", opt_text(s, 7)},
          {"policy", opt_text(s, 8)},
          {"product", opt_text(s, 9)},
          {"money", opt_text(s, 10)},
          {"helpedWith", opt_text(s, 11)},
          {"nextMoment", opt_text(s, 12)},
          {"nextMomentAt", opt_text(s, 13)},
          {"createdAt", s.text(14)}};
}

Json Store::client_profile(const std::string& ws, const std::string& client_id, Clock now) {
  // signals_payload locks mu_ for itself, so it runs before the lock is taken on the next line.
  // The helpers after that do not lock and need it held.
  Json payload = signals_payload(ws, now);
  std::lock_guard lock(mu_);
  Json client = client_json(ws, client_id);
  Json signals = Json::array(), deals = Json::array();
  for (auto& s : payload["signals"])
    if (s["clientId"] == client_id) signals.push_back(s);
  for (auto& d : payload["deals"])
    if (d["clientId"] == client_id) deals.push_back(d);
  return {{"client", client},       {"signals", signals},
          {"deals", deals},         {"notes", call_notes(ws, client_id)},
          {"handover", handover_of(ws, client_id)}, {"meetings", booked_times(ws, client_id)},
          {"threads", client_threads(ws, client_id)}};
}

// Follows the link that ensure_prospect writes on the client. A lead that was not made from a
// client in this workspace has no such link and gives a 404.
std::string Store::client_for_prospect(const std::string& ws, const std::string& prospect_id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT id FROM crm_clients WHERE workspace_id = ?1 AND prospect_id = ?2 LIMIT 1");
  s.bind(1, ws).bind(2, prospect_id);
  if (!s.step()) throw CrmError{404, "This lead has no client in your book."};
  return s.text(0);
}

// Returns the newest handover for the client, or null when there is none. Times are stored to the
// second, so rowid breaks the tie when two were written in the same one. Details that are not a
// JSON object come back as an empty object.
Json Store::handover_of(const std::string& ws, const std::string& client_id) {
  Stmt s(db_, "SELECT deal_id, signal_id, signal_headline, details, booked_at FROM crm_handover "
              "WHERE workspace_id = ?1 AND client_id = ?2 ORDER BY booked_at DESC, rowid DESC LIMIT 1");
  s.bind(1, ws).bind(2, client_id);
  if (!s.step()) return nullptr;
  Json details = kiv::standin::parse_json(s.text(3));
  return {{"dealId", s.text(0)},
          {"signalId", opt_text(s, 1)},
          {"signalHeadline", opt_text(s, 2)},
          {"details", details.is_object() ? details : Json::object()},
          {"bookedAt", s.text(4)}};
}

// Meetings hang on a prospect, not on the client, so the client's prospect_id is the way to them.
// A client who was never booked has no prospect yet and gets an empty list. A meeting with no
// status is reported as scheduled.
Json Store::booked_times(const std::string& ws, const std::string& client_id) {
  Stmt s(db_, "SELECT m.id, m.meeting_at, m.status, m.title FROM prospect_meetings m "
              "JOIN crm_clients c ON c.prospect_id = m.prospect_id WHERE c.id = ?1 AND c.workspace_id = ?2 "
              "ORDER BY m.meeting_at DESC LIMIT 50");
  s.bind(1, client_id).bind(2, ws);
  Json out = Json::array();
  while (s.step())
    out.push_back({{"id", s.text(0)}, {"at", s.text(1)}, {"status", s.is_null(2) ? "scheduled" : s.text(2)}, {"title", opt_text(s, 3)}});
  return out;
}

// ---- texts --------------------------------------------------------------------------------------
//
// A client's texts are the messages of their seeded text threads and every text the workspace sent
// them. A send is only written to crm_sms_outbox: the stand-in reaches no phone network.

Json Store::sms_messages(const std::string& ws, const std::string& client_id, bool* unread) {
  std::vector<Json> all;
  Stmt t(db_, "SELECT id, messages, unread FROM crm_threads WHERE workspace_id = ?1 AND client_id = ?2 AND kind = 'sms'");
  t.bind(1, ws).bind(2, client_id);
  while (t.step()) {
    if (unread && t.integer(2) != 0) *unread = true;
    Json msgs = kiv::standin::parse_json(t.text(1));
    if (!msgs.is_array()) continue;
    for (size_t i = 0; i < msgs.size(); ++i) {
      // Whatever is not marked "us" counts as received from the client, including a message with
      // no sender at all.
      std::string from = text_of(msgs[i], "from") == "us" ? "us" : "them";
      all.push_back({{"id", t.text(0) + "-" + std::to_string(i)},
                     {"from", from},
                     {"text", text_of(msgs[i], "text")},
                     {"at", text_of(msgs[i], "at")},
                     {"status", from == "us" ? "sent" : "received"}});
    }
  }
  // The inner query takes the newest 500 and the outer one turns them back into oldest first.
  // Sorting upwards with the limit in one step would keep the oldest 500 and lose the recent
  // texts.
  Stmt o(db_, "SELECT id, message, created_at FROM (SELECT id, message, created_at, rowid AS n FROM crm_sms_outbox "
              "WHERE workspace_id = ?1 AND contact_id = ?2 ORDER BY created_at DESC, rowid DESC LIMIT 500) "
              "ORDER BY created_at, n");
  o.bind(1, ws).bind(2, client_id);
  while (o.step())
    all.push_back({{"id", o.text(0)}, {"from", "us"}, {"text", o.text(1)}, {"at", o.text(2)}, {"status", "sent"}});
  // The sort is stable so that messages with the same time keep the order they were read in:
  // stored threads first, then the outbox in the order it was written. A message without a time
  // has an empty string there and goes to the front.
  std::stable_sort(all.begin(), all.end(), [](const Json& a, const Json& b) { return a["at"] < b["at"]; });
  return Json(all);
}

// The texts are folded into a single entry whose id is the client's id, since they come from
// several places; an e-mail entry carries its own thread's id. The first is meant for sms_thread
// and the second for thread, so the kind decides where an id can be used.
Json Store::client_threads(const std::string& ws, const std::string& client_id) {
  Json out = Json::array();
  bool unread = false;
  Json texts = sms_messages(ws, client_id, &unread);
  if (!texts.empty())
    out.push_back({{"id", client_id}, {"kind", "sms"}, {"last", texts.back()["text"]}, {"updatedAt", texts.back()["at"]},
                   {"unread", unread}});
  Stmt e(db_, "SELECT id, messages, updated_at, unread FROM crm_threads WHERE workspace_id = ?1 AND client_id = ?2 "
              "AND kind = 'email' ORDER BY updated_at DESC LIMIT 50");
  e.bind(1, ws).bind(2, client_id);
  while (e.step()) {
    Json msgs = kiv::standin::parse_json(e.text(1));
    std::string last = msgs.is_array() && !msgs.empty() ? text_of(msgs.back(), "text") : "";
    out.push_back({{"id", e.text(0)}, {"kind", "email"}, {"last", last}, {"updatedAt", e.text(2)}, {"unread", e.integer(3) != 0}});
  }
  return out;
}

Json Store::sms_thread(const std::string& ws, const std::string& contact_type, const std::string& contact_id) {
  if (contact_type != "client") throw CrmError{400, "Texts go to clients in your book."};
  std::lock_guard lock(mu_);
  // Looked up first so that an unknown client throws before the unread marks are changed further
  // down.
  Json c = client_json(ws, contact_id);
  Json msgs = sms_messages(ws, contact_id, nullptr);
  // Reading the thread is what clears its unread mark.
  Stmt r(db_, "UPDATE crm_threads SET unread = 0 WHERE workspace_id = ?1 AND client_id = ?2 AND kind = 'sms'");
  r.bind(1, ws).bind(2, contact_id).run();
  return {{"thread",
           {{"contactType", "client"}, {"contactId", contact_id}, {"withName", c["name"]}, {"to", c["phone"]}, {"messages", msgs}}}};
}

Json Store::sms_conversations(const std::string& ws) {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  {
    // UNION removes repeats, so a client with both a stored thread and sent texts is listed once.
    // Threads not linked to a client are left out, as there would be no record to open.
    Stmt s(db_, "SELECT client_id FROM crm_threads WHERE workspace_id = ?1 AND kind = 'sms' AND client_id IS NOT NULL "
                "UNION SELECT contact_id FROM crm_sms_outbox WHERE workspace_id = ?1 LIMIT 500");
    s.bind(1, ws);
    while (s.step()) ids.push_back(s.text(0));
  }
  std::vector<Json> rows;
  for (auto& id : ids) {
    Json c;
    try {
      c = client_json(ws, id);
    } catch (const CrmError&) {
      continue;  // a thread whose client was removed
    }
    bool unread = false;
    Json msgs = sms_messages(ws, id, &unread);
    // A client whose stored thread holds no readable messages is skipped, which also keeps
    // msgs.back() below from being called on an empty array.
    if (msgs.empty()) continue;
    rows.push_back({{"contactType", "client"}, {"contactId", id}, {"withName", c["name"]}, {"unread", unread},
                    {"updatedAt", msgs.back()["at"]}, {"last", msgs.back()["text"]}});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return a["updatedAt"] > b["updatedAt"]; });
  return {{"conversations", Json(rows)}};
}

namespace {

// Characters (code points) of UTF-8 text that the parser has already checked.
size_t characters(const std::string& s) {
  size_t n = 0;
  // In UTF-8 the second and later bytes of a character have the form 10xxxxxx. Counting the bytes
  // that do not look like that counts characters: "é" is two bytes and counts as 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Checks what needs no database first, then the client, the number and the rate under one lock,
// and last writes the outbox row. The count of recent texts and the insert share that lock, so two
// sends through this store cannot both take the last place in the window.
Json Store::send_sms(const std::string& ws, const Json& body, Clock now) {
  if (text_of(body, "contactType") != "client") throw CrmError{400, "Texts go to clients in your book."};
  std::string contact = text_of(body, "contactId");
  if (contact.empty()) throw CrmError{400, "Which client is this text for?"};
  // The limit is lifted here on purpose: with the default, a long message would be cut without a
  // word and the length check below would not see it.
  std::string message = trimmed(text_of(body, "message"), std::string::npos);
  if (message.empty()) throw CrmError{400, "Write a message first."};
  if (characters(message) > kMaxTextCharacters) throw CrmError{400, "A text can be up to 1,600 characters."};
  std::lock_guard lock(mu_);
  Json c = client_json(ws, contact);
  std::string to = phone_shown(text_of(body, "to"));
  // Only the number on the client's own record: a page cannot text any number through the workspace.
  if (to.empty() || !c["phone"].is_string() || to != c["phone"].get<std::string>())
    throw CrmError{400, "That number is not on this client."};
  Stmt recent(db_, "SELECT COUNT(*) FROM crm_sms_outbox WHERE workspace_id = ?1 AND contact_id = ?2 AND created_at > ?3");
  recent.bind(1, ws).bind(2, contact).bind(3, iso_utc(now - kTextWindowSeconds));
  // COUNT gives one row even when nothing matches, so the result of step is not tested.
  recent.step();
  if (recent.integer(0) >= kTextsPerWindow)
    throw CrmError{429, "That is a lot of texts to one client in a few minutes. Wait a little before the next one."};
  // Milliseconds, so texts sent within one second keep their order in every list.
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 1000;
  std::string id = new_uuid(), at = iso_utc(now);
  // Position 20 is where the three digits after the dot start in "2024-05-01T12:00:00.000Z".
  // Adding 1000 and dropping the first digit pads with zeros: 7 becomes 1007, then "007". The
  // width stays the same, so the text still sorts by time.
  at.replace(20, 3, std::to_string(1000 + ms).substr(1));
  Stmt ins(db_, "INSERT INTO crm_sms_outbox (id, workspace_id, contact_type, contact_id, to_phone, message, created_at) "
                "VALUES (?1, ?2, 'client', ?3, ?4, ?5, ?6)");
  ins.bind(1, id).bind(2, ws).bind(3, contact).bind(4, to).bind(5, message).bind(6, at).run();
  return {{"message", {{"id", id}, {"from", "us"}, {"text", message}, {"at", at}, {"status", "sent"}}}};
}

// ---- writes -------------------------------------------------------------------------------------

namespace {

// A client's typed fields after checking and tidying. An empty string means not given, and what
// that does depends on the caller: update_client writes it over the old value, while update_from
// keeps the old value.
struct ClientFields {
  std::string first, last, phone, email, city, state, birth, policy, product, money, helped;
};

// Checks the fields a person typed; a bad one fails with a sentence naming it.
ClientFields read_client_fields(const Json& j) {
  if (!j.is_object()) throw CrmError{400, "The client's details are missing."};
  ClientFields f;
  f.first = trimmed(text_of(j, "firstName"));
  f.last = trimmed(text_of(j, "lastName"));
  // One of the two names is enough, so a person known by a single name can be saved.
  if (f.first.empty() && f.last.empty()) throw CrmError{400, "Enter the client's name."};
  std::string phone = trimmed(text_of(j, "phone"));
  if (!phone.empty()) {
    f.phone = phone_shown(phone);
    if (f.phone.empty()) throw CrmError{400, "Enter a phone number with 10 digits."};
  }
  f.email = lower(trimmed(text_of(j, "email")));
  if (!f.email.empty()) {
    auto at = f.email.find('@');
    if (at == 0 || at == std::string::npos || f.email.find('.', at) == std::string::npos || f.email.back() == '.')
      throw CrmError{400, "Enter an email address like name@example.com."};
  }
  f.state = trimmed(text_of(j, "state"));
  for (auto& c : f.state) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!f.state.empty() && !kStates.count(f.state)) throw CrmError{400, "Pick one of the 50 states or DC."};
  f.city = trimmed(text_of(j, "city"));
  // Cut to ten characters, so a full time stamp is reduced to its date before the check. What is
  // stored is then a bare date, the length age_at looks for when it adds a midnight time.
  f.birth = trimmed(text_of(j, "birthDate"), 10);
  if (!f.birth.empty() && !parse_iso_utc(f.birth + "T00:00")) throw CrmError{400, "Enter the birth date as YYYY-MM-DD."};
  f.policy = trimmed(text_of(j, "policy"));
  f.product = trimmed(text_of(j, "product"));
  f.money = trimmed(text_of(j, "money"));
  f.helped = trimmed(text_of(j, "helpedWith"), 500);
  return f;
}

// The same moment, ?14, fills both created_at and updated_at. duplicate_of sorts by created_at, so
// clients added in one import share a time and rank equal there.
void insert_client(sqlite3* db, const std::string& ws, const std::string& id, const ClientFields& f,
                   const std::string& now_iso) {
  Stmt s(db,
         "INSERT INTO crm_clients (id, workspace_id, first_name, last_name, phone, email, city, state, birth_date, "
         "policy, product, money, helped_with, created_at, updated_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14)");
  s.bind(1, id).bind(2, ws).bind(3, f.first).bind(4, f.last).bind_opt(5, f.phone).bind_opt(6, f.email);
  s.bind_opt(7, f.city).bind_opt(8, f.state).bind_opt(9, f.birth).bind_opt(10, f.policy).bind_opt(11, f.product);
  s.bind_opt(12, f.money).bind_opt(13, f.helped).bind(14, now_iso).run();
}

}  // namespace

namespace {

// The workspace's client with the same phone or e-mail, as {id, name, by}; null when there is none.
Json duplicate_of(sqlite3* db, const std::string& ws, const ClientFields& f) {
  if (f.phone.empty() && f.email.empty()) return nullptr;
  // The tests for '' keep a field that was left blank from matching clients that have it blank
  // too. The fourth column says whether the phone matched; when phone and e-mail both do, the
  // answer is "phone". If several clients match, the one added first is returned.
  Stmt s(db, "SELECT id, first_name, last_name, phone = ?2 FROM crm_clients WHERE workspace_id = ?1 AND "
             "((?2 <> '' AND phone = ?2) OR (?3 <> '' AND email = ?3)) ORDER BY created_at LIMIT 1");
  s.bind(1, ws).bind(2, f.phone).bind(3, f.email);
  if (!s.step()) return nullptr;
  return {{"id", s.text(0)}, {"name", full_name(s.text(1), s.text(2))}, {"by", s.integer(3) ? "phone" : "email"}};
}

// Builds the error for the caller to throw. The client that matched goes along as duplicateOf, so
// the page can name it and ask; sending onDuplicate as "add" then passes the check.
CrmError duplicate_error(const Json& dup) {
  return CrmError{409, dup["by"] == "phone" ? "A client with this phone number is already in your book."
                                           : "A client with this email is already in your book.",
                  {{"duplicateOf", dup}}};
}

// Fills the existing client's fields from the new ones that are not empty.
void update_from(sqlite3* db, const std::string& ws, const std::string& id, const ClientFields& f, const std::string& now_iso) {
  // NULLIF turns an empty new value into NULL, and COALESCE then falls back to the stored one. A
  // row with a new city but no phone changes the city and leaves the phone alone.
  Stmt s(db,
         "UPDATE crm_clients SET first_name = COALESCE(NULLIF(?3, ''), first_name), last_name = COALESCE(NULLIF(?4, ''), "
         "last_name), phone = COALESCE(NULLIF(?5, ''), phone), email = COALESCE(NULLIF(?6, ''), email), city = "
         "COALESCE(NULLIF(?7, ''), city), state = COALESCE(NULLIF(?8, ''), state), birth_date = COALESCE(NULLIF(?9, ''), "
         "birth_date), policy = COALESCE(NULLIF(?10, ''), policy), product = COALESCE(NULLIF(?11, ''), product), money = "
         "COALESCE(NULLIF(?12, ''), money), helped_with = COALESCE(NULLIF(?13, ''), helped_with), updated_at = ?14 "
         "WHERE id = ?1 AND workspace_id = ?2");
  s.bind(1, id).bind(2, ws).bind(3, f.first).bind(4, f.last).bind(5, f.phone).bind(6, f.email).bind(7, f.city);
  s.bind(8, f.state).bind(9, f.birth).bind(10, f.policy).bind(11, f.product).bind(12, f.money).bind(13, f.helped);
  s.bind(14, now_iso).run();
}

}  // namespace

Json Store::create_client(const std::string& ws, const Json& fields) {
  // The fields are checked before the lock is taken, since that needs no database. The search for
  // a duplicate and the insert stay under one lock, so another call on this store cannot add the
  // same person between them.
  ClientFields f = read_client_fields(fields);
  bool anyway = text_of(fields, "onDuplicate") == "add";
  std::lock_guard lock(mu_);
  if (!anyway) {
    Json dup = duplicate_of(db_, ws, f);
    if (!dup.is_null()) throw duplicate_error(dup);
  }
  std::string id = new_uuid();
  insert_client(db_, ws, id, f, iso_utc(now_s()));
  return {{"client", client_json(ws, id)}};
}

// Replaces the whole record: a field missing from the request counts as empty and is written over
// what was there, so the page has to send the full form back. Compare update_from, which fills in
// and does not clear.
Json Store::update_client(const std::string& ws, const std::string& id, const Json& fields) {
  ClientFields f = read_client_fields(fields);
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "UPDATE crm_clients SET first_name = ?3, last_name = ?4, phone = ?5, email = ?6, city = ?7, state = ?8, "
         "birth_date = ?9, policy = ?10, product = ?11, money = ?12, helped_with = ?13, updated_at = ?14 "
         "WHERE id = ?1 AND workspace_id = ?2");
  s.bind(1, id).bind(2, ws).bind(3, f.first).bind(4, f.last).bind_opt(5, f.phone).bind_opt(6, f.email);
  s.bind_opt(7, f.city).bind_opt(8, f.state).bind_opt(9, f.birth).bind_opt(10, f.policy).bind_opt(11, f.product);
  s.bind_opt(12, f.money).bind_opt(13, f.helped).bind(14, iso_utc(now_s())).run();
  // No row changed means the id is unknown or belongs to another workspace. The count covers the
  // latest write on the connection, so it must be read before another one runs.
  if (sqlite3_changes(db_) == 0) throw CrmError{404, "This client is not in your workspace."};
  return {{"client", client_json(ws, id)}};
}

// Adds many rows in one transaction. Each row ends up in exactly one of the four counts, so they
// add up to the number of rows sent. Rows are checked before the lock is taken, which keeps a
// large file from holding up other calls while it is parsed.
Json Store::import_clients(const std::string& ws, const Json& rows, const std::string& on_duplicate) {
  if (!rows.is_array() || rows.empty()) throw CrmError{400, "There are no rows to import."};
  if (rows.size() > 5000) throw CrmError{413, "Import at most 5,000 rows at a time."};
  if (on_duplicate != "skip" && on_duplicate != "update" && on_duplicate != "add")
    throw CrmError{400, "Choose what to do with clients already in your book."};
  std::vector<ClientFields> good;
  int skipped = 0;
  for (auto& r : rows) {
    try {
      good.push_back(read_client_fields(r));
    } catch (const CrmError&) {
      ++skipped;  // the page shows each bad row before it sends; a row that still fails is counted
    }
  }
  std::lock_guard lock(mu_);
  Tx tx(db_);
  std::string at = iso_utc(now_s());
  int imported = 0, updated = 0, duplicates = 0;
  // Rows are checked against the book as it grows, so a file that names one client twice, or the
  // same file imported again, adds nobody twice.
  for (auto& f : good) {
    // With "add" the search is skipped and the row goes in as a new client. With "skip", a file
    // that names one new client twice gives imported 1 and duplicates 1; with "update" it gives
    // imported 1 and updated 1.
    Json dup = on_duplicate == "add" ? Json(nullptr) : duplicate_of(db_, ws, f);
    if (dup.is_null()) {
      insert_client(db_, ws, new_uuid(), f, at);
      ++imported;
    } else if (on_duplicate == "update") {
      update_from(db_, ws, dup["id"], f, at);
      ++updated;
    } else {
      ++duplicates;
    }
  }
  tx.commit();
  return {{"imported", imported}, {"updated", updated}, {"duplicates", duplicates}, {"skipped", skipped}};
}

// Returns the prospect linked to a client, making it on first need, because meetings can only be
// attached to a prospect. The new prospect gets a copy of the client's details as they are now,
// with the workspace as its owner. The caller holds mu_ and an open transaction, so the new row
// and the link to it are committed together.
std::string Store::ensure_prospect(const std::string& ws, const std::string& client_id) {
  Stmt s(db_, "SELECT prospect_id, first_name, last_name, phone, email, city, state FROM crm_clients "
              "WHERE id = ?1 AND workspace_id = ?2");
  s.bind(1, client_id).bind(2, ws);
  if (!s.step()) throw CrmError{404, "This client is not in your workspace."};
  if (!s.is_null(0)) return s.text(0);
  std::string pid = new_uuid();
  Stmt p(db_, "INSERT INTO prospects (id, owner_id, first_name, last_name, phone, email, city, state, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  p.bind(1, pid).bind(2, ws).bind(3, s.text(1)).bind(4, s.text(2)).bind_opt(5, s.text(3)).bind_opt(6, s.text(4));
  p.bind_opt(7, s.text(5)).bind_opt(8, s.text(6)).bind(9, iso_utc(now_s())).run();
  Stmt u(db_, "UPDATE crm_clients SET prospect_id = ?1 WHERE id = ?2");
  u.bind(1, pid).bind(2, client_id).run();
  return pid;
}

// Claims a time for one expert and gives the UTC moment back through at, which is written once the
// slot has passed the checks. The list of slots is worked out again here, so a time picked on a
// page left open too long is refused. It runs inside the caller's transaction, after the deal
// exists, as the booking row carries the deal's id.
void Store::take_slot(const std::string& ws, const std::string& expert_id, const std::string& slot, Clock now,
                      const std::string& deal_id, Clock* at) {
  Stmt e(db_, "SELECT 1 FROM crm_experts WHERE id = ?1 AND workspace_id = ?2");
  e.bind(1, expert_id).bind(2, ws);
  if (!e.step()) throw CrmError{404, "That financial expert is not in your workspace."};
  auto slots = offered_slots(now);
  if (!eastern_to_utc(slot) || std::find(slots.begin(), slots.end(), slot) == slots.end())
    throw CrmError{409, "That time is not open any more. Pick another time."};
  *at = *eastern_to_utc(slot);
  Stmt b(db_, "INSERT INTO crm_bookings (expert_id, slot_at, workspace_id, deal_id) VALUES (?1, ?2, ?3, ?4)");
  // A false result from run is read as the time being gone: booking_options may have shown it free
  // before another booking took it.
  if (!b.bind(1, expert_id).bind(2, iso_utc(*at)).bind(3, ws).bind(4, deal_id).run()) throw CrmError{409, kTimeTaken};
}

// Despite the name, a known client is not changed: when clientId is given it is checked and
// returned, and the details sent under "client" are not read. Without an id those details make a
// new client. It expects the caller's lock and transaction.
std::string Store::upsert_client_from(const std::string& ws, const Json& body) {
  std::string id = text_of(body, "clientId");
  if (!id.empty()) {
    Stmt s(db_, "SELECT 1 FROM crm_clients WHERE id = ?1 AND workspace_id = ?2");
    s.bind(1, id).bind(2, ws);
    if (!s.step()) throw CrmError{404, "This client is not in your workspace."};
    return id;
  }
  ClientFields f = read_client_fields(body.value("client", Json()));
  // The same rule as a new contact: a phone or e-mail already on a client is asked about first.
  if (text_of(body, "onDuplicate") != "add") {
    Json dup = duplicate_of(db_, ws, f);
    if (!dup.is_null()) throw duplicate_error(dup);
  }
  id = new_uuid();
  insert_client(db_, ws, id, f, iso_utc(now_s()));
  return id;
}

namespace {

// The wizard's answers worth handing over: known keys only, each a text of at most 2,000 characters.
Json handover_details(const Json& details) {
  static const char* kKeys[] = {"money",      "age",      "income", "retired",     "married",
                                "uncovered",  "socialSecurity", "why", "depth", "personality",
                                "toldPlanner", "notes"};
  Json kept = Json::object();
  if (!details.is_object()) return kept;
  for (const char* k : kKeys) {
    // Blank answers are left out, so an empty result means there was nothing to hand over, which
    // book uses to decide whether to write a row. An answer that is not a string reads as blank
    // and is dropped too.
    std::string v = trimmed(text_of(details, k), 2000);
    if (!v.empty()) kept[k] = v;
  }
  return kept;
}

void add_meeting(sqlite3* db, const std::string& id, const std::string& prospect_id, const std::string& title,
                 Clock at, const std::string& notes) {
  Stmt m(db, "INSERT INTO prospect_meetings (id, prospect_id, title, meeting_at, duration_minutes, meeting_type, "
             "status, booked_by_ai, notes) VALUES (?1, ?2, ?3, ?4, 45, 'phone', 'scheduled', 0, ?5)");
  m.bind(1, id).bind(2, prospect_id).bind(3, title).bind(4, iso_utc(at)).bind_opt(5, notes).run();
}

}  // namespace

// Turns a call into a deal, with or without a time. An empty slot saves the deal without an
// appointment; a filled one also claims the time and adds the meeting. The rest happens in one
// transaction with the commit last, so if the slot turns out to be taken, the client and deal made
// earlier on are not committed either.
Json Store::book(const std::string& ws, const Json& body, Clock now) {
  std::string slot = text_of(body, "slot");
  std::string expert = text_of(body, "expertId");
  std::string signal = text_of(body, "signalId");
  std::string zone = text_of(body, "zone");
  if (!zone.empty() && zone != "America/New_York") throw CrmError{400, "Times are booked in Eastern time."};
  if (!slot.empty() && expert.empty()) throw CrmError{400, "Pick the financial expert for this one."};
  Json details = body.value("details", Json::object());
  std::string note = details.is_object() ? trimmed(text_of(details, "notes"), 2000) : std::string();
  std::lock_guard lock(mu_);
  Tx tx(db_);
  std::string client = upsert_client_from(ws, body);
  std::string headline;
  if (!signal.empty()) {
    // The signal must belong to this very client. A client created a moment ago has no signals, so
    // a request with signalId has to name the existing client through clientId.
    Stmt s(db_, "SELECT body FROM crm_signals WHERE id = ?1 AND workspace_id = ?2 AND client_id = ?3");
    s.bind(1, signal).bind(2, ws).bind(3, client);
    if (!s.step()) throw CrmError{404, "This signal is not in your workspace."};
    Json b = kiv::standin::parse_json(s.text(0));
    if (b.is_object()) headline = text_of(b, "headline");
  }
  std::string deal_id, meeting_id;
  {
    // Reuses the newest deal that is still before its first call, so booking twice does not leave
    // two deals side by side. Deals further along or closed are ignored, and then a new one is
    // made. The signal headline and note are written on a new deal only; a reused one keeps its
    // own.
    Stmt d(db_, "SELECT id, appointment_at, appointment_canceled_at, stage_key FROM crm_deals WHERE workspace_id = ?1 "
                "AND client_id = ?2 AND stage_key IN ('new', 'appointment_set', 'reschedule', 'no_show') "
                "ORDER BY created_at DESC LIMIT 1");
    d.bind(1, ws).bind(2, client);
    if (d.step()) {
      auto at = d.is_null(1) ? std::nullopt : parse_iso_utc(d.text(1));
      // Stops a second appointment while one is still ahead: it must lie in the future, not be
      // cancelled and not be marked as missed. A deal whose time has passed can be booked again
      // here. Saving without a slot is allowed in either case.
      if (!slot.empty() && at && *at > now && d.is_null(2) && d.text(3) != "no_show") throw CrmError{409, kOpenAppointment};
      deal_id = d.text(0);
    }
  }
  std::string now_iso = iso_utc(now);
  if (deal_id.empty()) {
    deal_id = new_uuid();
    Stmt ins(db_, "INSERT INTO crm_deals (id, workspace_id, client_id, stage_key, stage_updated_at, created_at, "
                  "signal_headline, note) VALUES (?1, ?2, ?3, 'new', ?4, ?4, ?5, ?6)");
    ins.bind(1, deal_id).bind(2, ws).bind(3, client).bind(4, now_iso).bind_opt(5, headline).bind_opt(6, note).run();
  }
  if (!slot.empty()) {
    Clock at = 0;
    // The deal has to exist by now because the booking stores its id. Taking the slot comes before
    // the prospect and the meeting, so a refused time stops the work early.
    take_slot(ws, expert, slot, now, deal_id, &at);
    std::string prospect = ensure_prospect(ws, client);
    meeting_id = new_uuid();
    Json c = client_json(ws, client);
    add_meeting(db_, meeting_id, prospect, "Call with " + c["name"].get<std::string>(), at, note);
    Stmt u(db_, "UPDATE crm_deals SET stage_key = 'appointment_set', appointment_at = ?2, appointment_canceled_at = NULL, "
                "expert_id = ?3, meeting_id = ?4, stage_updated_at = ?5 WHERE id = ?1");
    u.bind(1, deal_id).bind(2, iso_utc(at)).bind(3, expert).bind(4, meeting_id).bind(5, now_iso).run();
  }
  if (!signal.empty()) {
    Stmt s(db_, "UPDATE crm_signals SET status = 'booked' WHERE id = ?1 AND workspace_id = ?2");
    s.bind(1, signal).bind(2, ws).run();
  }
  Json kept = handover_details(details);
  // When there are no answers and no signal, no row is written, and handover_of goes on returning
  // whatever was handed over before.
  if (!kept.empty() || !signal.empty()) {
    // What the setter learned travels with the deal, so the advisor reads it before the call.
    Stmt h(db_, "INSERT OR REPLACE INTO crm_handover (deal_id, workspace_id, client_id, signal_id, signal_headline, "
                "details, booked_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    h.bind(1, deal_id).bind(2, ws).bind(3, client).bind_opt(4, signal).bind_opt(5, headline).bind(6, kept.dump());
    h.bind(7, now_iso).run();
  }
  tx.commit();
  return {{"dealId", deal_id}, {"client", client_json(ws, client)}, {"booked", !slot.empty()}};
}

// Moves a deal to a new time: the old meeting is cancelled, the old slot freed, and then the new
// one is taken. If the new time is refused, the error leaves before the commit, so the old
// appointment is not given up. A funded deal is turned away; a deal in another stage goes back to
// "appointment_set".
Json Store::rebook(const std::string& ws, const Json& body, Clock now) {
  std::string deal = text_of(body, "dealId"), expert = text_of(body, "expertId"), slot = text_of(body, "slot");
  if (deal.empty() || expert.empty() || slot.empty()) throw CrmError{400, "Pick the expert and a time."};
  std::lock_guard lock(mu_);
  Tx tx(db_);
  Stmt d(db_, "SELECT client_id, stage_key, meeting_id FROM crm_deals WHERE id = ?1 AND workspace_id = ?2");
  d.bind(1, deal).bind(2, ws);
  if (!d.step()) throw CrmError{404, "This deal is not in your workspace."};
  if (d.text(1) == "funded") throw CrmError{409, "This deal is funded; there is nothing to book."};
  std::string client = d.text(0);
  if (!d.is_null(2)) {
    Stmt m(db_, "UPDATE prospect_meetings SET status = 'cancelled' WHERE id = ?1");
    m.bind(1, d.text(2)).run();
  }
  // Freed before the new slot is taken, so the deal's own old booking cannot stand in the way when
  // the same expert and time are picked again.
  Stmt free_old(db_, "DELETE FROM crm_bookings WHERE deal_id = ?1 AND workspace_id = ?2");
  free_old.bind(1, deal).bind(2, ws).run();
  Clock at = 0;
  take_slot(ws, expert, slot, now, deal, &at);
  std::string prospect = ensure_prospect(ws, client);
  std::string meeting = new_uuid();
  Json c = client_json(ws, client);
  add_meeting(db_, meeting, prospect, "Call with " + c["name"].get<std::string>(), at, "");
  Stmt u(db_, "UPDATE crm_deals SET stage_key = 'appointment_set', appointment_at = ?2, appointment_canceled_at = NULL, "
              "expert_id = ?3, meeting_id = ?4, stage_updated_at = ?5 WHERE id = ?1");
  u.bind(1, deal).bind(2, iso_utc(at)).bind(3, expert).bind(4, meeting).bind(5, iso_utc(now)).run();
  tx.commit();
  return {{"dealId", deal}, {"appointmentAt", iso_utc(at)}};
}

// Sets the stage by hand, and moves in either direction are accepted. The reason is kept for
// "lost" alone, so moving a lost deal elsewhere drops it. The appointment columns are left as they
// are.
Json Store::set_stage(const std::string& ws, const Json& body, Clock now) {
  std::string deal = text_of(body, "dealId"), stage = text_of(body, "stageKey"), reason = text_of(body, "lostReason");
  if (!is_stage(stage)) throw CrmError{400, "That is not a deal stage."};
  if (stage == "lost" && !kLostReasons.count(reason)) throw CrmError{400, "Say why the deal was lost."};
  std::lock_guard lock(mu_);
  Stmt u(db_, "UPDATE crm_deals SET stage_key = ?3, lost_reason = ?4, stage_updated_at = ?5 WHERE id = ?1 AND workspace_id = ?2");
  u.bind(1, deal).bind(2, ws).bind(3, stage).bind_opt(4, stage == "lost" ? reason : "").bind(5, iso_utc(now)).run();
  if (sqlite3_changes(db_) == 0) throw CrmError{404, "This deal is not in your workspace."};
  return {{"dealId", deal}, {"stageKey", stage}};
}

Json Store::decline_signal(const std::string& ws, const std::string& signal_id, const std::string& code) {
  bool known = false;
  for (auto& r : decline_reasons()) known = known || r["code"] == code;
  if (!known) throw CrmError{400, "Pick why they said no."};
  std::lock_guard lock(mu_);
  // The condition on status makes the check and the change one step: a signal that was booked or
  // declined in the meantime does not match and gives a 404, and its earlier outcome stays.
  Stmt u(db_, "UPDATE crm_signals SET status = 'declined', decline_code = ?3 WHERE id = ?1 AND workspace_id = ?2 "
              "AND status = 'open'");
  u.bind(1, signal_id).bind(2, ws).bind(3, code).run();
  if (sqlite3_changes(db_) == 0) throw CrmError{404, "This signal is not open in your workspace."};
  return {{"signalId", signal_id}, {"status", "declined"}};
}

// Puts a signal aside until a given time. Its status becomes "later" and the date goes to
// crm_callbacks; signals_payload lists it for the setter again once that date has come. A signal
// already set to "later" is accepted, which is how a call-back is moved.
Json Store::call_later(const std::string& ws, const std::string& signal_id, const std::string& when, Clock now) {
  auto at = parse_iso_utc(when);
  // A minute in the past is let through, so "now" on the page still counts when the request
  // arrives a little later. The far end is 366 days, which leaves room for a full leap year.
  if (!at || *at < now - 60 || *at > now + 366 * kDay) throw CrmError{400, "Pick when to call back, within a year."};
  std::lock_guard lock(mu_);
  Tx tx(db_);
  Stmt s(db_, "SELECT client_id FROM crm_signals WHERE id = ?1 AND workspace_id = ?2 AND status IN ('open', 'later')");
  s.bind(1, signal_id).bind(2, ws);
  if (!s.step()) throw CrmError{404, "This signal is not open in your workspace."};
  std::string client = s.text(0);
  Stmt u(db_, "UPDATE crm_signals SET status = 'later', decline_code = 'call_later' WHERE id = ?1");
  u.bind(1, signal_id).run();
  Stmt k(db_, "INSERT OR REPLACE INTO crm_callbacks (signal_id, workspace_id, client_id, follow_up_at, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5)");
  // The date is written in the form iso_utc gives rather than as it was sent, because
  // signals_payload compares it with the current time as text.
  k.bind(1, signal_id).bind(2, ws).bind(3, client).bind(4, iso_utc(*at)).bind(5, iso_utc(now)).run();
  tx.commit();
  return {{"signalId", signal_id}, {"status", "later"}, {"followUpAt", iso_utc(*at)}};
}

// Undoes a decline or a call-back. The status changes first, so an unfit signal, such as a booked
// one, throws before the call-back row is touched. That row is then removed with its date, as the
// signal is open again and no longer waits for one.
Json Store::reopen_signal(const std::string& ws, const std::string& signal_id) {
  std::lock_guard lock(mu_);
  Tx tx(db_);
  Stmt u(db_, "UPDATE crm_signals SET status = 'open', decline_code = NULL WHERE id = ?1 AND workspace_id = ?2 "
              "AND status IN ('later', 'declined')");
  u.bind(1, signal_id).bind(2, ws).run();
  if (sqlite3_changes(db_) == 0) throw CrmError{404, "This signal cannot be opened again."};
  Stmt d(db_, "DELETE FROM crm_callbacks WHERE signal_id = ?1 AND workspace_id = ?2");
  d.bind(1, signal_id).bind(2, ws).run();
  tx.commit();
  return {{"signalId", signal_id}, {"status", "open"}};
}

// ---- advisor ------------------------------------------------------------------------------------

std::optional<Json> Store::prospect(const std::string& ws, const std::string& id) {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "SELECT id, first_name, last_name, phone, email, city, state, archived, created_at FROM prospects "
         "WHERE id = ?1 AND owner_id = ?2");
  s.bind(1, id).bind(2, ws);
  if (!s.step()) return std::nullopt;
  auto opt = [&](int c) { return s.is_null(c) ? Json(nullptr) : Json(s.text(c)); };
  return Json{{"id", s.text(0)},     {"first_name", opt(1)}, {"last_name", opt(2)},
              {"phone", opt(3)},     {"email", opt(4)},      {"city", opt(5)},
              {"state", opt(6)},     {"archived", s.integer(7) != 0}, {"created_at", s.text(8)}};
}

std::vector<Json> Store::meetings(const std::string& ws, const std::string& from, const std::string& to,
                                  const std::string& not_status, int limit) {
  std::lock_guard lock(mu_);
  // An empty string switches a filter off. The range includes from and excludes to, so
  // neighbouring ranges do not share a meeting. The test for NULL is needed because comparing NULL
  // with <> is not true in SQL, and a meeting without a status would drop out.
  Stmt s(db_,
         "SELECT m.id, m.prospect_id, m.title, m.meeting_at, m.duration_minutes, m.meeting_type, m.status, "
         "m.booked_by_ai, m.notes, p.first_name, p.last_name FROM prospect_meetings m "
         "JOIN prospects p ON p.id = m.prospect_id WHERE p.owner_id = ?1 "
         "AND (?2 = '' OR m.meeting_at >= ?2) AND (?3 = '' OR m.meeting_at < ?3) "
         "AND (?4 = '' OR m.status IS NULL OR m.status <> ?4) ORDER BY m.meeting_at ASC LIMIT ?5");
  s.bind(1, ws).bind(2, from).bind(3, to).bind(4, not_status).bind(5, static_cast<int64_t>(limit));
  std::vector<Json> rows;
  while (s.step()) {
    auto opt = [&](int c) { return s.is_null(c) ? Json(nullptr) : Json(s.text(c)); };
    rows.push_back(Json{{"id", s.text(0)},
                        {"prospect_id", s.text(1)},
                        {"title", opt(2)},
                        {"meeting_at", s.text(3)},
                        {"duration_minutes", s.is_null(4) ? Json(nullptr) : Json(s.integer(4))},
                        {"meeting_type", opt(5)},
                        {"status", opt(6)},
                        {"booked_by_ai", s.integer(7) != 0},
                        {"notes", opt(8)},
                        {"prospects", {{"first_name", opt(9)}, {"last_name", opt(10)}}}});
  }
  return rows;
}

// A short form of the client: name, state and the facts that are filled in. COALESCE turns NULL
// into an empty string, and the loop then skips empty values, so key_facts holds no blank lines
// and may be empty.
std::optional<Store::ClientCard> Store::client_card(const std::string& ws, const std::string& client_id) {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "SELECT trim(COALESCE(first_name, '') || ' ' || COALESCE(last_name, '')), COALESCE(state, ''), "
         "COALESCE(policy, ''), COALESCE(product, ''), COALESCE(money, '') "
         "FROM crm_clients WHERE id = ?1 AND workspace_id = ?2");
  s.bind(1, client_id).bind(2, ws);
  if (!s.step()) return std::nullopt;
  ClientCard card{s.text(0), s.text(1), {}};
  const std::pair<const char*, int> fact_columns[] = {{"Policy", 2}, {"Product", 3}, {"Money", 4}};
  for (const auto& [label, col] : fact_columns)
    if (std::string v = s.text(col); !v.empty()) card.key_facts.emplace_back(label, v);
  return card;
}


Json Store::prospects(const std::string& ws, const std::string& query) {
  std::string q = trimmed(query, 100);
  std::string like;
  for (char c : q) {
    // In LIKE, % and _ match other characters, and the backslash is the escape sign named in the
    // query. Putting a backslash in front makes them stand for themselves: "a_b" is searched as
    // "%a\_b%" and does not find "axb".
    if (c == '%' || c == '_' || c == '\\') like += '\\';
    like += c;
  }
  like = "%" + like + "%";
  // Phones are compared by digits, with brackets, dashes and spaces taken out of the stored
  // number, so "555-12" finds "(555) 123-4567". When the search has no digits the phone test is
  // switched off; otherwise the pattern would be "%%" and match every stored phone.
  std::string digits;
  for (char c : q)
    if (c >= '0' && c <= '9') digits += c;
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "SELECT p.id, p.first_name, p.last_name, p.phone, p.email, p.city, p.state, p.created_at, "
         "(SELECT MIN(m.meeting_at) FROM prospect_meetings m WHERE m.prospect_id = p.id AND m.status <> 'cancelled' "
         " AND m.meeting_at >= ?4) FROM prospects p WHERE p.owner_id = ?1 AND p.archived = 0 AND (?2 = '' OR "
         "(COALESCE(p.first_name, '') || ' ' || COALESCE(p.last_name, '')) LIKE ?3 ESCAPE '\\' OR "
         "p.city LIKE ?3 ESCAPE '\\' OR (?5 <> '' AND REPLACE(REPLACE(REPLACE(REPLACE(p.phone, '(', ''), ')', ''), "
         "'-', ''), ' ', '') LIKE '%' || ?5 || '%')) ORDER BY p.last_name COLLATE NOCASE LIMIT 500");
  s.bind(1, ws).bind(2, q).bind(3, like).bind(4, iso_utc(now_s())).bind(5, digits);
  Json rows = Json::array();
  while (s.step())
    rows.push_back({{"id", s.text(0)},
                    {"first_name", opt_text(s, 1)},
                    {"last_name", opt_text(s, 2)},
                    {"phone", opt_text(s, 3)},
                    {"email", opt_text(s, 4)},
                    {"city", opt_text(s, 5)},
                    {"state", opt_text(s, 6)},
                    {"created_at", s.text(7)},
                    {"next_meeting_at", opt_text(s, 8)}});
  return {{"prospects", rows}};
}

namespace {

// Meetings from one moment up to, but not including, another, with cancelled ones left out; the
// caller holds the lock. The deal is found through its meeting_id, so a meeting that no deal
// points to has null for dealId and stageKey.
Json meetings_between(sqlite3* db, const std::string& ws, Clock from, Clock to) {
  Stmt s(db,
         "SELECT m.id, m.meeting_at, m.title, p.id, p.first_name, p.last_name, p.phone, d.id, d.stage_key, c.id "
         "FROM prospect_meetings m JOIN prospects p ON p.id = m.prospect_id "
         "LEFT JOIN crm_deals d ON d.meeting_id = m.id LEFT JOIN crm_clients c ON c.prospect_id = p.id "
         "WHERE p.owner_id = ?1 AND m.status <> 'cancelled' AND m.meeting_at >= ?2 AND m.meeting_at < ?3 "
         "ORDER BY m.meeting_at ASC LIMIT 200");
  s.bind(1, ws).bind(2, iso_utc(from)).bind(3, iso_utc(to));
  Json out = Json::array();
  while (s.step())
    out.push_back({{"id", s.text(0)},
                   {"at", s.text(1)},
                   {"title", opt_text(s, 2)},
                   {"prospectId", s.text(3)},
                   {"clientName", full_name(s.text(4), s.text(5))},
                   {"phone", opt_text(s, 6)},
                   {"dealId", opt_text(s, 7)},
                   {"stageKey", opt_text(s, 8)},
                   {"clientId", opt_text(s, 9)}});
  return out;
}

}  // namespace

Json Store::activity_today(const std::string& ws, Clock now, std::optional<std::pair<Clock, Clock>> day) {
  // The agent's own day when the page names it; otherwise the advisors' Eastern day.
  auto eastern_today = day_of(*parse_iso_utc(utc_to_eastern(now)));
  // The start and end of the Eastern day are converted one by one, each with the offset of its own
  // date, so the span is not forced to 24 hours where the clocks change and one day begins exactly
  // where the last ended.
  Clock start = *eastern_to_utc(iso_utc(at_day(eastern_today)).substr(0, 16));
  Clock end = *eastern_to_utc(iso_utc(at_day(eastern_today + days{1})).substr(0, 16));
  // The page's own day is used when it runs forward, lasts at most 26 hours, which leaves room for
  // the 25-hour day in autumn, and lies within a day of now. If not, as with a span of a whole
  // week, the Eastern day stays and no error is given.
  if (day && day->second > day->first && day->second - day->first <= 26 * 3600 && day->first <= now + kDay &&
      day->second >= now - kDay) {
    start = day->first;
    end = day->second;
  }
  std::lock_guard lock(mu_);
  Json today = meetings_between(db_, ws, start, end);
  Json waiting = Json::array();
  // Calls from the past seven days that began more than 30 minutes ago and whose deal still says
  // "appointment_set", so nobody has recorded how they went. A call at 10:00 is listed from just
  // after 10:30 and leaves the list once set_stage moves the deal.
  for (auto& m : meetings_between(db_, ws, now - 7 * kDay, now - 30 * 60))
    if (m["stageKey"] == "appointment_set") waiting.push_back(m);
  return {{"today", today}, {"waiting", waiting}};
}

// Each span holds the moment it starts and its offset from UTC in minutes. The loop does not stop
// early, so the last span that has started wins and the spans must be in time order. A time before
// the first span uses the first offset, and with no spans the result is UTC. An offset of -240
// moves 17:00 UTC to 13:00.
Clock AgentClock::wall(Clock t) const {
  int minutes = spans.empty() ? 0 : spans.front().second;
  for (const auto& [from, m] : spans)
    if (from <= t) minutes = m;
  return t + Clock{minutes} * 60;
}

// Answers by looking for words in the message, using just the data passed in, with no database.
// The order of the branches matters: "book" is tested before the calendar words, so a message with
// both "booked" and "today" gets the closest-to-booking answer.
Json assistant_answer(const std::string& message, const Json& book, Clock now, const std::optional<AgentClock>& clock) {
  std::string m = lower(message);
  auto has = [&](const char* w) { return m.find(w) != std::string::npos; };
  // Times in the agent's own clock when the page gives it; otherwise Eastern, and then the reply
  // says so.
  auto wall_of = [&](Clock t) { return clock ? iso_utc(clock->wall(t)) : utc_to_eastern(t); };
  // Turns stored UTC text into words: "2024-07-01T17:30:00.000Z" becomes "Monday 1:30 pm ET" when
  // no clock is given. Hours 0 and 12 are both shown as 12, and ":00" is left off. Text that is
  // not a time is returned as it is.
  auto day_time = [&](const std::string& at) {
    auto t = parse_iso_utc(at);
    if (!t) return at;
    std::string wall = wall_of(*t);
    static const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    weekday wd{day_of(*parse_iso_utc(wall))};
    int h = std::stoi(wall.substr(11, 2));
    std::string mm = wall.substr(14, 2);
    return std::string(kDays[wd.c_encoding()]) + " " + std::to_string(h % 12 == 0 ? 12 : h % 12) +
           (mm == "00" ? "" : ":" + mm) + (h < 12 ? " am" : " pm") + (clock ? "" : " ET");
  };
  // The clients a reply names, once each, so the page can link to their profiles.
  Json clients = Json::array();
  std::set<std::string> named;
  // insert reports whether the id was new, so a client who shows up both as a deal and as a signal
  // is linked once, at the first mention. An entry without an id is still named in the text but
  // gets no link.
  auto name_client = [&](const Json& id, const std::string& name) {
    if (id.is_string() && named.insert(id.get<std::string>()).second) clients.push_back({{"id", id}, {"name", name}});
  };
  if (has("closest") || has("book")) {
    // Closest: a deal that only lacks a time, then the act-now signals.
    std::vector<std::string> lines;
    for (auto& d : book.value("deals", Json::array())) {
      std::string stage = d.value("stageKey", "");
      bool no_time = d.value("appointmentAt", Json()).is_null();
      if (stage == "reschedule" || stage == "no_show" || (stage == "new" && no_time)) {
        lines.push_back(d.value("clientName", "") + ": " +
                        (stage == "no_show" ? "missed the call; rebook." : stage == "reschedule" ? "needs a new time." : "saved with no time yet."));
        name_client(d.value("clientId", Json()), d.value("clientName", ""));
      }
      // Deals fill at most three lines and the signals below bring the total to at most five. With
      // three deals there is room for two signals; with none there is room for five. Both lists
      // keep the order signals_payload gave them: newest deals first, and signals by the end of
      // their window.
      if (lines.size() >= 3) break;
    }
    for (auto& s : book.value("signals", Json::array())) {
      if (lines.size() >= 5) break;
      if (s.value("tier", "") == "act_now") {
        lines.push_back(s.value("name", "") + ": " + s.value("headline", "") + ".");
        name_client(s.value("clientId", Json()), s.value("name", ""));
      }
    }
    if (lines.empty())
      return {{"reply", "Nobody is close to booking in your book right now. New signals will show up on Signals."},
              {"known", true}};
    std::string reply = "Closest to booking:";
    for (auto& l : lines) reply += "\n- " + l;
    return {{"reply", reply}, {"known", true}, {"clients", clients}};
  }
  if (has("calendar") || has("week") || has("today") || has("meeting") || has("schedule")) {
    bool today_only = has("today");
    // Today is a date on the same clock the reply uses, so a late evening call that is already
    // tomorrow in UTC still counts as today. Calls that began before now are left out even when
    // they were today.
    std::string today = wall_of(now).substr(0, 10);
    std::vector<std::string> lines;
    for (auto& mt : book.value("meetings", Json::array())) {
      auto t = parse_iso_utc(mt.value("at", ""));
      if (!t || *t < now || *t >= now + 7 * kDay) continue;
      if (today_only && wall_of(*t).substr(0, 10) != today) continue;
      lines.push_back(day_time(mt.value("at", "")) + ": " + mt.value("clientName", ""));
      name_client(mt.value("clientId", Json()), mt.value("clientName", ""));
    }
    if (lines.empty())
      return {{"reply", today_only ? "Nothing is booked for today." : "Nothing is booked for the next seven days."},
              {"known", true}};
    std::string reply = std::string(today_only ? "Today" : "This week") + " you have " + std::to_string(lines.size()) +
                        (lines.size() == 1 ? " call:" : " calls:");
    for (auto& l : lines) reply += "\n- " + l;
    return {{"reply", reply}, {"known", true}, {"clients", clients}};
  }
  // No known word was found. The known flag is false here and true in the replies above, so a
  // caller can tell this fallback from a real answer without reading the text.
  return {{"reply",
           "I can't tell that from your book yet. Ask me who is closest to booking, or what is on your calendar this week."},
          {"known", false}};
}

Json Store::assistant_turn(const std::string& ws, const std::string& message, Clock now,
                           const std::optional<AgentClock>& clock) {
  // signals_payload takes the lock itself, so it stands outside the block that locks for the
  // meetings. The reply is then put together from copies, with the lock already released.
  Json payload = signals_payload(ws, now);
  Json meetings;
  {
    std::lock_guard lock(mu_);
    meetings = meetings_between(db_, ws, now, now + 7 * kDay);
  }
  return assistant_answer(message, {{"deals", payload["deals"]}, {"signals", payload["signals"]}, {"meetings", meetings}},
                          now, clock);
}

// The newest 200 threads of both kinds, each with the text of its last message. A message list
// that is empty or cannot be read gives an empty preview, and the thread is still listed. Unread
// marks are left alone; opening the thread clears them.
Json Store::inbox(const std::string& ws) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT id, kind, with_name, subject, unread, updated_at, messages FROM crm_threads "
              "WHERE workspace_id = ?1 ORDER BY updated_at DESC LIMIT 200");
  s.bind(1, ws);
  Json rows = Json::array();
  while (s.step()) {
    Json msgs = kiv::standin::parse_json(s.text(6));
    std::string last = msgs.is_array() && !msgs.empty() ? text_of(msgs.back(), "text") : "";
    rows.push_back({{"id", s.text(0)}, {"kind", s.text(1)}, {"withName", s.text(2)}, {"subject", opt_text(s, 3)},
                    {"unread", s.integer(4) != 0}, {"updatedAt", s.text(5)}, {"last", last}});
  }
  return {{"threads", rows}};
}

Json Store::thread(const std::string& ws, const std::string& id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT id, kind, with_name, subject, updated_at, messages FROM crm_threads WHERE id = ?1 AND workspace_id = ?2");
  s.bind(1, id).bind(2, ws);
  if (!s.step()) throw CrmError{404, "This thread is not in your workspace."};
  Json msgs = kiv::standin::parse_json(s.text(5));
  // This update names the thread by id alone because the query above has already made sure it
  // belongs to the workspace. It runs after the reply has been built, while the selected row can
  // still be read.
  Stmt r(db_, "UPDATE crm_threads SET unread = 0 WHERE id = ?1");
  Json out = {{"id", s.text(0)}, {"kind", s.text(1)}, {"withName", s.text(2)}, {"subject", opt_text(s, 3)},
              {"updatedAt", s.text(4)}, {"messages", msgs.is_array() ? msgs : Json::array()}};
  r.bind(1, id).run();
  return {{"thread", out}};
}

Json Store::referral(const std::string& ws) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT COUNT(*) FROM crm_requests WHERE workspace_id = ?1 AND kind = 'referral'");
  s.bind(1, ws);
  s.step();
  std::string code;
  // The code is worked out from the workspace id and not stored, so it stays the same on each
  // call: the first eight characters other than dashes, in upper case. An id that starts
  // "3f2a-91bc-77" gives "3F2A91BC".
  for (char c : ws)
    if (c != '-' && code.size() < 8) code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {{"code", code}, {"invited", s.integer(0)}, {"joined", 0}};
}

// The newest row is enough, because record_request saves the full merged answers each time. With
// nothing saved, or a body that is not an object, the result is an empty object that new answers
// can be merged into.
Json Store::onboarding(const std::string& ws) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT body FROM crm_requests WHERE workspace_id = ?1 AND kind = 'onboarding' ORDER BY created_at DESC, rowid DESC LIMIT 1");
  s.bind(1, ws);
  if (!s.step()) return Json::object();
  Json b = kiv::standin::parse_json(s.text(0));
  return b.is_object() ? b : Json::object();
}

void Store::record_request(const std::string& ws, const std::string& kind, const Json& body) {
  Json stored = body;
  if (kind == "onboarding") {
    // Onboarding arrives in parts, so the new answers are laid over the earlier ones: {"a":1}
    // followed by {"b":2} is stored as {"a":1,"b":2}, and a repeated key takes the new value.
    // onboarding locks mu_ itself, so it is called before the lock below. Other kinds are stored
    // as they came.
    Json merged = onboarding(ws);
    merged.update(body);
    stored = merged;
  }
  std::lock_guard lock(mu_);
  Stmt s(db_, "INSERT INTO crm_requests (id, workspace_id, kind, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  s.bind(1, new_uuid()).bind(2, ws).bind(3, kind).bind(4, kiv::standin::dump_json(stored)).bind(5, iso_utc(now_s())).run();
}

}  // namespace kiv::standin::crm
