// Seeded books for the stand-in (kiv-standin --seed demo | bench): a realistic working day, or a
// large book for measuring the screens. Names and numbers come from a generator seeded by the
// workspace id, so a workspace gets the same book each time it is seeded.
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "tools/standin/core/db.h"
#include "tools/standin/crm/store.h"

namespace kiv::standin::crm {

namespace {

// Clock values here are counted in seconds, so a day is 86400 and offsets can be added straight to
// now.
constexpr Clock kDay = 86400;

// Repeatable number source: the seed text is hashed into one 64-bit state, and each draw advances
// that state. Because all draws share it, adding, removing or reordering a draw changes everything
// generated after it in the book.
struct Rng {
  uint64_t s;
  explicit Rng(const std::string& seed) : s(1469598103934665603ULL) {
    // The cast keeps bytes above 127 from being sign-extended, so a non-ASCII seed hashes the same
    // whether char is signed or not.
    for (char c : seed) s = (s ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    // Zero is a fixed point of the shifts and xors in next(): from there each draw would be zero.
    if (s == 0) s = 1;
  }
  // A xorshift step; a non-zero state never becomes zero, so the constructor's check is enough.
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives 0 to n - 1. n must be positive: zero would divide by zero, and a negative n would turn
  // into a huge unsigned divisor.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

// Picked by a draw modulo the array size, so changing the length or the order gives existing
// workspace ids different names when they are seeded anew.
constexpr std::array kFirst = {"Linda", "Robert", "Patricia", "James", "Barbara", "Michael", "Carol", "William",
                               "Susan", "Richard", "Donna", "Thomas", "Sharon", "Charles", "Nancy", "Gary",
                               "Deborah", "Kenneth", "Karen", "Steven", "Janet", "Larry", "Diane", "Dennis",
                               "Brenda", "Ronald", "Pamela", "Douglas", "Cynthia", "Gregory", "Marilyn", "Wayne"};
// Keep these free of spaces: the email builder cuts the last name at its first space to drop the
// number that bench adds.
constexpr std::array kLast = {"Alvarez", "Bennett", "Caldwell", "Dawson", "Ellison", "Fletcher", "Garrison",
                              "Holloway", "Ingram", "Jennings", "Kessler", "Lambert", "Maddox", "Norwood",
                              "Ortega", "Prescott", "Quinlan", "Ramsey", "Sutton", "Thornton", "Underwood",
                              "Vaughn", "Whitaker", "Yates", "Zimmerman", "Okafor", "Nguyen", "Castillo",
                              "Brennan", "Hargrove", "Pruitt", "Delgado"};
// City, state and area code are drawn as one unit, so a client's phone number agrees with where
// they live.
struct Place {
  const char* city;
  const char* state;
  const char* area;
};
constexpr std::array<Place, 12> kPlaces = {{{"Sarasota", "FL", "941"},
                                            {"Ocala", "FL", "352"},
                                            {"Plano", "TX", "972"},
                                            {"San Antonio", "TX", "210"},
                                            {"Columbus", "OH", "614"},
                                            {"Allentown", "PA", "610"},
                                            {"Mesa", "AZ", "480"},
                                            {"Raleigh", "NC", "919"},
                                            {"Macon", "GA", "478"},
                                            {"Grand Rapids", "MI", "616"},
                                            {"Knoxville", "TN", "865"},
                                            {"Richmond", "VA", "804"}}};
// The policy a client starts with. Clients who get a signal about a particular policy have it
// replaced through policy_for.
constexpr std::array kPolicies = {"Fixed annuity, Athene",      "MYGA 5-year, Global Atlantic",
                                  "Term life 20-year, Protective", "Whole life, Mutual of Omaha",
                                  "IUL, Nationwide",            "Fixed indexed annuity, Allianz",
                                  "Final expense, Aetna",       "Term life 30-year, Banner"};

// Wording for one sort of signal. signal_body fills placeholders only in headline, example, fact
// and opener; the other texts are stored as written, so a "{date}" or "{first}" put there would
// reach the screen literally.
struct Template {
  // Also steers the code: policy_for, the event date, the birth date update and the fact's source
  // all compare this string, so renaming a kind means changing those comparisons too.
  const char* kind;       // the fact kind behind the signal
  const char* topic;
  const char* product;
  const char* headline;   // "{date}" becomes the event date
  const char* worth;
  const char* explanation;
  const char* example;
  // Doubles as the signal headline of seeded deals, where no filling takes place, so it has to
  // read well without placeholders.
  const char* rule;
  const char* fact;
  const char* opener;
  const char* offer;
  const char* pivot;
};

// Signals take these in rotation by index, so the order decides which sort lands in which tier: in
// the demo book the first three are the act_now ones.
constexpr std::array<Template, 5> kTemplates = {{
    {"annuity_guarantee_end", "annuity", "Fixed annuity", "Rate guarantee ends {date}",
     "Keeps the rate from dropping to the contract's floor",
     "The guaranteed rate on the annuity ends soon. After that it renews at whatever the carrier sets.",
     "\"Your rate lock ends next month. Most people in your spot look at a new guarantee before it lapses.\"",
     "Annuity guarantees ending within 45 days", "Guarantee period ends {date}",
     "Hi {first}, this is about the annuity you set up with us. The rate guarantee on it ends {date}.",
     "Book 20 minutes with a retirement income planner to compare a new guarantee.",
     "If now is not good, ask when the renewal letter usually arrives and call back then."},
    {"policy_term", "term", "Term life", "Term conversion window closes {date}",
     "Keeps coverage without a new medical exam",
     "The term policy can be converted to permanent coverage without health questions until the window closes.",
     "\"You can keep this coverage for life without a medical exam, but only until {date}.\"",
     "Term conversion deadlines within 60 days", "Conversion privilege ends {date}",
     "Hi {first}, I'm calling about your term life policy. There is a date coming up you should know about.",
     "Set a short call with the planner to see what converting would cost.",
     "If they are happy with the term, ask whether the beneficiaries are still right."},
    {"date_of_birth", "medicare", "Medicare", "Turns 65 on {date}",
     "Picks a Medicare plan inside the enrolment window",
     "The initial enrolment window opens three months before the 65th birthday.",
     "\"Your Medicare window opens soon. Want to walk through the choices before the mail starts?\"",
     "Clients turning 65 within 90 days", "Date of birth on file",
     "Hi {first}, happy early birthday. Turning 65 opens your Medicare window, and I wanted to help before the mail piles up.",
     "Book a call with the planner to line up the options.",
     "If they have coverage through work, ask when they plan to retire."},
    {"policy_issue_date", "review", "Whole life", "Policy anniversary {date}",
     "A yearly review of cash value and beneficiaries",
     "The policy's anniversary is a natural time to check cash value, loans and who is named.",
     "\"Your policy turns another year older on {date}; let's make sure it still fits.\"",
     "Policy anniversaries within 30 days", "Policy issued on this date",
     "Hi {first}, your policy's anniversary is coming up, and we like to check in once a year.",
     "Book a 15-minute review with the planner.",
     "If they decline, confirm the address and beneficiaries on file."},
    {"email_reply", "reply", "Retirement income", "Replied to your email on {date}",
     "A warm reply is the best time to talk",
     "The client answered the retirement-income email and asked a question.",
     "\"Thanks for writing back. You asked about guaranteed income; I can have a planner walk you through it.\"",
     "Email replies in the last 7 days", "Replied: \"What would this look like for me?\"",
     "Hi {first}, thanks for answering our email. You asked what guaranteed income would look like for you.",
     "Book a call with the planner to answer it properly.",
     "If they only wanted a brochure, offer to email one and ask for a good time to follow up."},
}};

// The cast matters because std::tolower is undefined for negative values other than EOF, which a
// plain char can hold.
std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, since an empty match is found at every
// position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Cuts month and day out of the ISO text and drops the year: "2031-03-09..." gives month 3, index
// 2, hence "Mar 9". The day is the UTC one, matching the date columns, which are cut from the same
// ISO form.
std::string nice_date(Clock t) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string iso = iso_utc(t);
  int m = std::stoi(iso.substr(5, 2)), d = std::stoi(iso.substr(8, 2));
  return std::string(kMonths[m - 1]) + " " + std::to_string(d);
}

// Takes two draws and lays them out as a version 4 UUID: the literal 4 is the version, and 0x8000
// over 14 random bits makes the fourth group start with 8, 9, a or b. That is 36 characters plus
// the terminator. The ids are reproducible, not secret.
std::string new_id(Rng& r) {
  char out[37];
  uint64_t a = r.next(), b = r.next();
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return out;
}

// A policy that agrees with the signal (a term conversion on a term policy, a rate guarantee on an
// annuity), with the product line it belongs to; empty for a signal about no policy in particular.
struct PolicyFit {
  // Null means the signal concerns no particular policy; callers test this field before using
  // either one.
  const char* policy;
  const char* product;
};
// The annuity and term kinds use one draw and the others none, so the kind affects the generator's
// position for whatever follows.
PolicyFit policy_for(const std::string& kind, Rng& r) {
  if (kind == "annuity_guarantee_end") {
    static const char* kAnnuities[] = {"Fixed annuity, Athene", "MYGA 5-year annuity, Global Atlantic", "Fixed indexed annuity, Allianz"};
    return {kAnnuities[r.below(3)], "Annuity"};
  }
  if (kind == "policy_term") return {r.below(2) ? "Term life 20-year, Protective" : "Term life 30-year, Banner", "Life insurance"};
  if (kind == "policy_issue_date") return {"Whole life, Mutual of Omaha", "Life insurance"};
  return {nullptr, nullptr};
}

// Builds the JSON kept in crm_signals.body. The policy text is copied in as policyLine, so it must
// already be the client's final policy when this is called.
Json signal_body(const Template& t, const std::string& first, Clock event, Clock now, const std::string& policy) {
  std::string date = nice_date(event);
  // Replaces both placeholders; text without them passes through unchanged.
  auto fill = [&](const char* s) { return replace_all(replace_all(s, "{date}", date), "{first}", first); };
  return {{"headline", fill(t.headline)},
          {"topic", t.topic},
          {"policyLine", policy},
          {"productLabel", t.product},
          {"worth", t.worth},
          {"explanation", t.explanation},
          {"example", fill(t.example)},
          {"ruleLine", t.rule},
          {"facts", Json::array({{{"kind", t.kind},
                                  {"source", std::string(t.kind) == "email_reply" ? "client_answer" : "crm_book"},
                                  {"asOf", iso_utc(now - 3 * kDay).substr(0, 10)},
                                  {"text", fill(t.fact)},
                                  {"sourceLabel", std::string(t.kind) == "email_reply" ? "Their email" : "Your book"}}})},
          {"flow", {{"opener", fill(t.opener)},
                    {"qualifies", Json::array({"Is this still the right number and address?",
                                               "Is the money still where it was when we set this up?",
                                               "Who else helps you decide on this?"})},
                    {"offer", t.offer},
                    {"declines", Json::array({"I'm happy with what I have.", "I don't have time for this."})},
                    {"declineReason", "Most people say no because it sounds like a sales call."},
                    {"declineOutcome", "Mark why, and the signal leaves your list."},
                    {"pivot", t.pivot}}}};
}

}  // namespace

// Writes one workspace's whole book under the store's lock and in a single transaction. The order
// follows the data: experts and clients first, then the signals, deals and threads that refer to
// them by id, and last the crm_seeded row that makes later calls return early.
void Store::seed(const std::string& ws, const std::string& kind, Clock now) {
  std::lock_guard lock(mu_);
  {
    // Only the workspace is checked, not the kind: one seeded with demo stays as it is when bench
    // is asked for later.
    Stmt done(db_, "SELECT 1 FROM crm_seeded WHERE workspace_id = ?1");
    done.bind(1, ws);
    if (done.step()) return;
  }
  // Any other kind gets the small demo book, though crm_seeded records the kind as it was passed.
  const bool bench = kind == "bench";
  // Must cover the signals plus the twelve deals, which index clients without a bounds check: demo
  // uses 9 + 12 = 21 of 48, bench 2000 + 12 of 20000.
  const int n_clients = bench ? 20000 : 48;
  // The kind is part of the seed, so demo and bench draw different sequences for the same
  // workspace.
  Rng r(ws + kind);
  // One transaction also keeps the bench book quick, as SQLite would otherwise commit each of its
  // many thousands of inserts separately.
  Tx tx(db_);
  std::string now_iso = iso_utc(now);

  std::vector<std::string> experts;
  for (const char* name : {"Dana Whitfield", "Marcus Hale"}) {
    experts.push_back(new_id(r));
    Stmt e(db_, "INSERT INTO crm_experts (id, workspace_id, name) VALUES (?1, ?2, ?3)");
    e.bind(1, experts.back()).bind(2, ws).bind(3, name).run();
  }

  // What later steps need of each client, kept in memory so that signals, deals and threads need
  // not read the table back.
  struct SeedClient {
    std::string id, first, last, phone, city, state, policy, birth;
  };
  std::vector<SeedClient> clients;
  clients.reserve(static_cast<size_t>(n_clients));
  {
    // Parameter 15 is used twice, giving created_at and updated_at the same moment. next_moment_at
    // and prospect_id are left out and start as NULL.
    Stmt c(db_, "INSERT INTO crm_clients (id, workspace_id, first_name, last_name, phone, email, city, state, "
                "birth_date, policy, product, money, helped_with, next_moment, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)");
    for (int i = 0; i < n_clients; ++i) {
      SeedClient sc;
      sc.id = new_id(r);
      sc.first = kFirst[static_cast<size_t>(r.below(kFirst.size()))];
      sc.last = kLast[static_cast<size_t>(r.below(kLast.size()))];
      // 32 first and 32 last names make just 1024 pairs, far fewer than the bench clients, so the
      // index is added to tell them apart.
      if (bench) sc.last += " " + std::to_string(i);
      const Place& p = kPlaces[static_cast<size_t>(r.below(kPlaces.size()))];
      char phone[20];
      // The middle group runs from 200 to 899, so it never starts with 0 or 1; the text takes 14
      // characters of the buffer.
      std::snprintf(phone, sizeof phone, "(%s) %03d-%04d", p.area, 200 + r.below(700), r.below(10000));
      sc.phone = phone;
      sc.city = p.city;
      sc.state = p.state;
      sc.policy = kPolicies[static_cast<size_t>(r.below(kPolicies.size()))];
      char birth[11];
      // Years 1950 to 1973; stopping at day 28 keeps the date valid in every month.
      std::snprintf(birth, sizeof birth, "%04d-%02d-%02d", 1950 + r.below(24), 1 + r.below(12), 1 + r.below(28));
      sc.birth = birth;
      // "Alvarez 17" is cut to "alvarez" here; without a space, find returns npos and the whole
      // name is kept. example.com is a reserved domain, so no real mailbox is named.
      std::string email = lower_ascii(sc.first) + "." + lower_ascii(sc.last.substr(0, sc.last.find(' '))) +
                          std::to_string(r.below(90) + 10) + "@example.com";
      c.bind(1, sc.id).bind(2, ws).bind(3, sc.first).bind(4, sc.last).bind(5, sc.phone).bind(6, email);
      c.bind(7, sc.city).bind(8, sc.state).bind(9, sc.birth).bind(10, sc.policy);
      // Product, money and helped_with follow the index rather than the generator, so the values
      // are spread evenly and the mix repeats every 12 clients.
      c.bind(11, std::string(i % 3 == 0 ? "Annuity" : i % 3 == 1 ? "Life insurance" : "Retirement income"));
      c.bind(12, std::string(i % 4 == 0 ? "401(k)" : i % 4 == 1 ? "IRA" : i % 4 == 2 ? "Savings" : "Annuity replacement"));
      c.bind(13, std::string(i % 2 ? "Guaranteed income in retirement" : "Leaving money to the kids"));
      // Lands 30 to 329 days ahead.
      c.bind(14, "Policy review " + nice_date(now + (30 + r.below(300)) * kDay));
      c.bind(15, now_iso);
      c.run();
      // Readies the prepared statement for the next client; every parameter is bound again on each
      // pass, so no value carries over.
      c.reset();
      clients.push_back(std::move(sc));
    }
  }

  // Open signals: the first clients of the book, spread over the three tiers.
  const int n_signals = bench ? 2000 : 9;
  {
    Stmt s(db_, "INSERT INTO crm_signals (id, workspace_id, client_id, tier, status, window_start, window_end, "
                "event_date, body) VALUES (?1, ?2, ?3, ?4, 'open', ?5, ?6, ?7, ?8)");
    for (int i = 0; i < n_signals; ++i) {
      // A reference, because a matching policy is written back into the shared list below.
      SeedClient& c = clients[static_cast<size_t>(i)];
      // The demo gives 3 act_now, 4 this_month and 2 watch. Bench splits every ten signals 2, 4
      // and 4, which makes 400, 800 and 800.
      int band = bench ? (i % 10 < 2 ? 0 : i % 10 < 6 ? 1 : 2) : (i < 3 ? 0 : i < 7 ? 1 : 2);
      // The window closes in 4 to 12 days for act_now, 18 to 42 for this_month and 60 to 119 for
      // watch.
      Clock end = band == 0 ? now + (4 + r.below(9)) * kDay : band == 1 ? now + (18 + r.below(25)) * kDay
                                                                      : now + (60 + r.below(60)) * kDay;
      // A watch window opens 25 to 44 days from now, still ahead of its earliest end at 60; the
      // other two opened 10 to 29 days ago.
      Clock start = band == 2 ? now + (25 + r.below(20)) * kDay : now - (10 + r.below(20)) * kDay;
      const Template& t = kTemplates[static_cast<size_t>(i % static_cast<int>(kTemplates.size()))];
      // A reply has already happened, so it is dated yesterday; for the other kinds the event is
      // the day the window closes.
      Clock event = std::string(t.kind) == "email_reply" ? now - kDay : end;
      // Has to come before signal_body, which copies c.policy. The row was inserted earlier, so it
      // is updated too, keeping the client's page and the signal in agreement. With no fit, the
      // client's drawn policy stays and becomes the policy line.
      if (PolicyFit fit = policy_for(t.kind, r); fit.policy) {
        c.policy = fit.policy;
        Stmt p(db_, "UPDATE crm_clients SET policy = ?1, product = ?2 WHERE id = ?3");
        p.bind(1, c.policy).bind(2, std::string(fit.product)).bind(3, c.id).run();
      }
      s.bind(1, new_id(r)).bind(2, ws).bind(3, c.id).bind(4, std::string(band == 0 ? "act_now" : band == 1 ? "this_month" : "watch"));
      s.bind(5, iso_utc(start).substr(0, 10)).bind(6, iso_utc(end).substr(0, 10)).bind(7, iso_utc(event).substr(0, 10));
      s.bind(8, signal_body(t, c.first, event, now, c.policy).dump());
      if (std::string(t.kind) == "date_of_birth") {
        // The client turns 65 on the event date.
        std::string born = iso_utc(event).substr(0, 10);
        // Only the year changes: an event on 2031-06-14 gives 1966-06-14. This replaces the random
        // birth date, which would contradict the headline.
        born = std::to_string(std::stoi(born.substr(0, 4)) - 65) + born.substr(4);
        Stmt b(db_, "UPDATE crm_clients SET birth_date = ?1 WHERE id = ?2");
        b.bind(1, born).bind(2, c.id).run();
      }
      s.run();
      s.reset();
    }
  }

  // Deals: one of each situation an agent meets in a week.
  struct DealSeed {
    const char* stage;
    Clock at;        // 0: no time
    // Writes a cancellation time one day back, marks the meeting cancelled and keeps the expert's
    // time unbooked.
    bool canceled;
    Clock follow_up;  // 0: none
    // Null unless the deal is lost.
    const char* lost;
  };
  // Two of the appointments are placed on times the booking side offers, so they show up as taken
  // there.
  auto slots = offered_slots(now);
  // An index past the end uses the last offered time, and with no offers at all the time is three
  // days from now.
  auto slot_at = [&](size_t i) { return slots.empty() ? now + 3 * kDay : *eastern_to_utc(slots[std::min(i, slots.size() - 1)]); };
  // Rounds down to the full hour: at 14:37 this is 14:00, so the deal at hour + 2 h falls at
  // 16:00, always between one and two hours ahead.
  Clock hour = now - now % 3600;
  // The position matters as well as the content: it selects the client, the expert, the headline,
  // the note and how old the deal is.
  std::vector<DealSeed> deals = {
      {"no_show", now - 2 * kDay, false, 0, nullptr},
      {"appointment_set", now + 2 * kDay, true, 0, nullptr},
      {"reschedule", 0, false, 0, nullptr},
      {"appointment_set", hour - 3 * 3600, false, 0, nullptr},
      {"first_call_done", 0, false, now - 3600, nullptr},
      {"appointment_set", slot_at(3), false, 0, nullptr},
      {"appointment_set", hour + 2 * 3600, false, 0, nullptr},
      {"appointment_set", slot_at(9), false, 0, nullptr},
      {"new", 0, false, 0, nullptr},
      {"second_call", hour + 4 * kDay, false, 0, nullptr},
      {"funded", now - 20 * kDay, false, 0, nullptr},
      {"lost", now - 12 * kDay, false, 0, "went_elsewhere"},
  };
  {
    Stmt d(db_, "INSERT INTO crm_deals (id, workspace_id, client_id, expert_id, stage_key, appointment_at, "
                "appointment_canceled_at, stage_updated_at, created_at, follow_up_at, lost_reason, signal_headline, "
                "note, meeting_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    for (size_t i = 0; i < deals.size(); ++i) {
      const DealSeed& ds = deals[i];
      // Starts after the clients with signals, so no seeded client has both an open signal and a
      // deal.
      const SeedClient& c = clients[static_cast<size_t>(n_signals) + i];
      std::string expert = experts[i % 2];
      // The deal's id is made before its row is written because the booking refers to it.
      // meeting_id stays empty for a deal without a time.
      std::string deal_id = new_id(r), meeting_id;
      // Only deals with a time get a prospect and a meeting. The prospect goes in first since the
      // meeting references it, and its owner_id references users, so where foreign keys are
      // enforced the workspace must already exist as a user.
      if (ds.at) {
        std::string pid = new_id(r);
        Stmt p(db_, "INSERT INTO prospects (id, owner_id, first_name, last_name, phone, email, city, state, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8)");
        p.bind(1, pid).bind(2, ws).bind(3, c.first).bind(4, c.last).bind(5, c.phone).bind(6, c.city).bind(7, c.state);
        p.bind(8, now_iso).run();
        Stmt u(db_, "UPDATE crm_clients SET prospect_id = ?1 WHERE id = ?2");
        u.bind(1, pid).bind(2, c.id).run();
        meeting_id = new_id(r);
        // Cancellation wins over the stage. Past calls other than the no-show, such as those of
        // the funded and lost deals, still read "scheduled".
        std::string status = ds.canceled ? "cancelled" : std::string(ds.stage) == "no_show" ? "no_show" : "scheduled";
        Stmt m(db_, "INSERT INTO prospect_meetings (id, prospect_id, title, meeting_at, duration_minutes, meeting_type, "
                    "status, booked_by_ai, notes) VALUES (?1, ?2, ?3, ?4, 45, 'phone', ?5, 0, NULL)");
        m.bind(1, meeting_id).bind(2, pid).bind(3, "Call with " + c.first + " " + c.last).bind(4, iso_utc(ds.at));
        m.bind(5, status).run();
        // Past and cancelled calls take no booking row, so they do not block an expert's time.
        if (ds.at > now && !ds.canceled) {
          // With few offered times, slot_at(3) and slot_at(9) can be the same moment for the same
          // expert. OR IGNORE then keeps the first booking instead of failing on the primary key
          // and losing the whole seed.
          Stmt b(db_, "INSERT OR IGNORE INTO crm_bookings (expert_id, slot_at, workspace_id, deal_id) VALUES (?1, ?2, ?3, ?4)");
          b.bind(1, expert).bind(2, iso_utc(ds.at)).bind(3, ws).bind(4, deal_id).run();
        }
      }
      d.bind(1, deal_id).bind(2, ws).bind(3, c.id).bind(4, expert).bind(5, std::string(ds.stage));
      d.bind_opt(6, ds.at ? iso_utc(ds.at) : "").bind_opt(7, ds.canceled ? iso_utc(now - kDay) : "");
      // Each later deal is older: the first changed stage 3 hours ago and was created 2 days ago,
      // the twelfth 36 hours and 13 days ago. Creation always precedes the stage change.
      d.bind(8, iso_utc(now - static_cast<Clock>(i + 1) * 3 * 3600)).bind(9, iso_utc(now - static_cast<Clock>(i + 2) * kDay));
      d.bind_opt(10, ds.follow_up ? iso_utc(ds.follow_up) : "").bind_opt(11, ds.lost ? ds.lost : "");
      d.bind(12, kTemplates[i % kTemplates.size()].rule);
      d.bind_opt(13, i % 3 == 0 ? "Wants the spouse on the call." : "");
      d.bind_opt(14, meeting_id);
      d.run();
      d.reset();
    }
  }

  // A few conversations for the advisor's inbox.
  struct ThreadSeed {
    // Subject is null for texts, which have none.
    const char* kind;
    const char* subject;
    const char* them;
    const char* us;
  };
  const ThreadSeed threads[] = {
      {"sms", nullptr, "Can we move our call to the afternoon?", "Of course. Does 2 pm Thursday work?"},
      {"email", "Question about my annuity", "What happens to my annuity when the guarantee ends?",
       "It renews at the carrier's rate. The planner can show you the options on our call."},
      {"sms", nullptr, "Thanks, talk Tuesday.", "Looking forward to it."},
  };
  // Uses the clients of the first three deals, so these conversations belong to people who also
  // have a deal.
  for (size_t i = 0; i < std::size(threads); ++i) {
    const SeedClient& c = clients[static_cast<size_t>(n_signals) + i];
    // The question is always older than the answer: 5 and 4 hours ago in the first thread, 15 and
    // 12 in the third.
    Json msgs = Json::array({{{"from", "them"}, {"text", threads[i].them}, {"at", iso_utc(now - (i + 1) * 5 * 3600)}},
                             {{"from", "us"}, {"text", threads[i].us}, {"at", iso_utc(now - (i + 1) * 4 * 3600)}}});
    Stmt t(db_, "INSERT INTO crm_threads (id, workspace_id, kind, with_name, subject, unread, updated_at, messages, "
                "client_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    t.bind(1, new_id(r)).bind(2, ws).bind(3, std::string(threads[i].kind)).bind(4, c.first + " " + c.last);
    t.bind_opt(5, threads[i].subject ? threads[i].subject : "").bind(6, static_cast<int64_t>(i == 0 ? 1 : 0));
    // updated_at repeats the time of the last message, so the thread's date agrees with its
    // contents.
    t.bind(7, iso_utc(now - (i + 1) * 4 * 3600)).bind(8, msgs.dump()).bind(9, c.id).run();
  }

  // Written inside the same transaction as the book, so a workspace cannot be marked as seeded
  // without its data, nor hold the data without the mark.
  Stmt mark(db_, "INSERT INTO crm_seeded (workspace_id, kind, at) VALUES (?1, ?2, ?3)");
  mark.bind(1, ws).bind(2, kind).bind(3, now_iso).run();
  tx.commit();
}

// Each workspace gets its own lock and transaction. If one throws, those before it stay seeded,
// and a repeated run skips them and carries on with the rest.
void Store::seed_all(const std::vector<std::string>& workspaces, const std::string& kind, Clock now) {
  for (auto& id : workspaces) seed(id, kind, now);
}

}  // namespace kiv::standin::crm
