// kiv-standin's CRM endpoints over HTTP on loopback through the real program: every endpoint's
// refusals (no token, no workspace, wrong role, malformed body, another workspace's ids), booking's
// one-winner rule under simultaneous requests, and the seeded book.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/standin_client.h"
#include "tests/support/test_util.h"

namespace {
using Json = nlohmann::json;
using kiv::test::TempDir;

// Only the last test uses this path directly, because it starts the program itself; the others go
// through Standin. KIV_BINARY_DIR has to expand to a string literal, since the two parts are
// joined by literal concatenation at compile time.
const std::string kStandin = KIV_BINARY_DIR "/tools/standin/kiv-standin";
const std::string kKey = kiv::test::kStandinKey;

// What one request came to. The status stays -1 when no HTTP response arrived, so a comparison
// with any real status fails instead of passing by accident, and the body is then null.
struct Answer {
  int status = -1;
  Json body;
};

// kiv-standin on a free port with a fresh data folder; stopped at the end of the scope.
class Standin : public kiv::test::StandinClient {
 public:
  using StandinClient::StandinClient;

  // Every request of these tests goes through here; get() and post() only fill in the method and
  // turn the body into text. A GET drops the body it is given, which lets a test loop over
  // kEndpoints and pass "{}" for all of them.
  Answer call(const std::string& method, const std::string& path, const std::string& token,
              const std::string& body = {}) {
    httplib::Result r = raw(method, path, method == "GET" ? std::string() : body, headers(token), 20);
    // No response at all, for instance a refused connection. The default Answer carries that as
    // status -1.
    if (!r) return {};
    // The false turns off exceptions in the parser: a body that is not JSON becomes a discarded
    // value and the status can still be checked. Calling value() on such a body, or on anything
    // else that is not an object, throws and so fails the test.
    return {r->status, Json::parse(r->body, nullptr, false)};
  }
  Answer get(const std::string& path, const std::string& token) { return call("GET", path, token); }
  Answer post(const std::string& path, const std::string& token, const Json& body) {
    return call("POST", path, token, body.dump());
  }
};

struct Endpoint {
  const char* method;
  const char* path;
};

// The tests of missing sign-in and of malformed bodies both walk this table, so a row added here
// is covered by both. The ids are placeholders. The PUT row names a contact that no test creates,
// yet the malformed-body test expects 400 for it, so the body has to be checked before the contact
// is looked up.
const Endpoint kEndpoints[] = {
    {"GET", "/api/kiv/signals?view=setter"},
    {"GET", "/api/clients/signals"},
    {"POST", "/api/clients/signals"},
    {"GET", "/api/clients/kiv-booking"},
    {"POST", "/api/clients/kiv-booking"},
    {"GET", "/api/clients/kiv-profile?clientId=x"},
    {"POST", "/api/clients/kiv-profile"},
    {"POST", "/api/clients/contacts"},
    {"PUT", "/api/clients/contacts/5a3e0000-0000-4000-8000-000000000001"},
    {"POST", "/api/clients/contacts/import"},
    {"GET", "/api/clients/refer"},
    {"GET", "/api/prospects?q="},
    {"GET", "/api/copilot/activity?view=today"},
    {"POST", "/api/copilot/turn"},
    {"GET", "/api/inbox/list?filter=all"},
    {"GET", "/api/inbox/thread?id=x"},
    {"GET", "/api/sms/conversations"},
    {"GET", "/api/sms/thread?contactType=client&contactId=x"},
    {"POST", "/api/contacts/send-sms"},
    {"GET", "/api/kiv/onboarding"},
    {"POST", "/api/kiv/onboarding"},
    {"POST", "/api/kiv/account-deletion"},
    {"GET", "/api/me/welcome-tour?brand=kiv&surface=desktop"},
};

// Three callers try each endpoint: one with no token, one with a token the program never issued,
// and one who is signed in but has no workspace. The first two get 401 and the last 403. The
// message is checked as well as the status, because a wrong role also answers 403 and would
// otherwise look the same.
TEST(CrmRoutes, EveryEndpointRefusesWithoutASignedInMemberOfAWorkspace) {
  Standin s({"--set", "auth.new_role=admin"});
  // Without a port there is no running program to ask, so the test stops here rather than failing
  // once per endpoint.
  ASSERT_GT(s.port(), 0);
  std::string no_workspace = s.member("lonely@example.com", false);
  for (const auto& e : kEndpoints) {
    SCOPED_TRACE(std::string(e.method) + " " + e.path);
    // The body is a well-formed empty object, so a writing endpoint has nothing to call malformed
    // and the 401 can only be about the sign-in.
    auto none = s.call(e.method, e.path, "", "{}");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body.value("error", ""), "Please sign in again.");
    EXPECT_EQ(s.call(e.method, e.path, "not-a-token", "{}").status, 401);
    auto outsider = s.call(e.method, e.path, no_workspace, "{}");
    EXPECT_EQ(outsider.status, 403);
    EXPECT_EQ(outsider.body.value("error", ""), "This login is not active yet");
  }
}

// The member is an admin so that a 403 for the role cannot come before the check of the body. Each
// writing endpoint must answer every bad body with 400 and a JSON object that has an "error"
// field.
TEST(CrmRoutes, EveryWritingEndpointRefusesAMalformedBody) {
  Standin s({"--set", "auth.new_role=admin"});
  std::string token = s.member("dana@example.com");
  // The last one is valid JSON nested far past what any request needs.
  std::string deep;
  // Each turn adds five characters and one level, so the finished text has 5,000 levels and 25,000
  // + 1 + 5,000 = 30,001 characters. That is far shorter than the oversized body at the end of
  // this test, so the depth is what gets it refused, with 400 and not 413.
  for (int i = 0; i < 5000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(5000, '}');
  // The array and the quoted string are valid JSON but not objects, so parsing without an error is
  // not enough: the endpoints must also insist on an object at the top.
  const std::string bodies[] = {"", "not json", "[1, 2]", "\"text\"", "{\"a\": ", deep};
  for (const auto& e : kEndpoints) {
    // call() sends no body with a GET, so there would be nothing malformed to refuse.
    if (std::string(e.method) == "GET") continue;
    for (const auto& body : bodies) {
      SCOPED_TRACE(std::string(e.method) + " " + e.path + " <" + body + ">");
      auto r = s.call(e.method, e.path, token, body);
      EXPECT_EQ(r.status, 400);
      EXPECT_TRUE(r.body.contains("error"));
    }
  }
  // Too much to send at once, before anything is parsed.
  auto big = s.call("POST", "/api/clients/contacts", token, "{\"firstName\": \"" + std::string(100 * 1024, 'a') + "\"}");
  // The body is valid JSON of 102,417 bytes: 102,400 letters and 17 characters around them. A 413
  // therefore comes from its length alone; a 400 would mean that the text had been read and judged
  // first.
  EXPECT_EQ(big.status, 413);
}

// The role of new workspaces is set when the program starts, so each role needs its own instance.
// Prospects and the copilot are closed to a setter, and adding contacts is closed to an advisor.
// The advisor's 200 at the end shows that the prospects endpoint works and that the setter's 403
// was about the role.
TEST(CrmRoutes, RolesOpenOnlyTheirOwnEndpoints) {
  Standin setter_only;  // new workspaces are setters by default
  std::string token = setter_only.member("setter@example.com");
  for (const char* path : {"/api/prospects?q=", "/api/copilot/activity?view=today"})
    EXPECT_EQ(setter_only.get(path, token).status, 403) << path;
  // The message is a proper one, so the refusal cannot be for a malformed request.
  EXPECT_EQ(setter_only.post("/api/copilot/turn", token, {{"message", "hi"}}).status, 403);

  Standin advisor_only({"--set", "auth.new_role=advisor"});
  std::string adv = advisor_only.member("advisor@example.com");
  EXPECT_EQ(advisor_only.post("/api/clients/contacts", adv, {{"firstName", "Ada"}}).status, 403);
  EXPECT_EQ(advisor_only.get("/api/prospects?q=", adv).status, 200);
}

// Reads real ids as member A and sends them back as member B of another workspace. The expected
// answer is 404 and not 403, because a 403 would tell B that the id exists. Both are admins, so a
// role cannot be the cause of a refusal.
TEST(CrmRoutes, AnotherWorkspacesRowsAnswerAsIfTheyDidNotExist) {
  Standin s({"--seed", "demo", "--set", "auth.new_role=admin"});
  std::string a = s.member("a@example.com");
  std::string b = s.member("b@example.com");
  Json book = s.get("/api/kiv/signals?view=setter", a).body;
  ASSERT_FALSE(book["signals"].empty());
  // These lookups also check the seed. A key that is not there reads as null, and turning null
  // into a string throws, so the test ends here instead of going on with an empty id that would
  // earn its 404 for the wrong reason.
  std::string client = book["clients"][0]["id"];
  std::string signal = book["signals"][0]["id"];
  std::string signal_client = book["signals"][0]["clientId"];
  std::string deal = book["deals"][0]["id"];
  std::string thread = s.get("/api/inbox/list?filter=all", a).body["threads"][0]["id"];
  Json booking = s.get("/api/clients/kiv-booking", a).body;
  std::string expert = booking["experts"][0]["id"];
  std::string slot = booking["experts"][0]["slots"][0]["slot"];

  struct Case {
    const char* what;
    Answer answer;
  };
  // The requests are sent while this array is being built, one after another in the order written.
  // The loop below only compares stored answers, so by the time it starts B has already tried
  // every change that the later checks on A's book look for.
  const Case cases[] = {
      {"profile", s.get("/api/clients/kiv-profile?clientId=" + client, b)},
      {"edit", s.call("PUT", "/api/clients/contacts/" + client, b, Json{{"firstName", "Mallory"}}.dump())},
      {"thread", s.get("/api/inbox/thread?id=" + thread, b)},
      {"texts", s.get("/api/sms/thread?contactType=client&contactId=" + client, b)},
      {"lead's profile", s.get("/api/clients/kiv-profile?prospectId=" + client, b)},
      {"decline", s.post("/api/clients/signals", b, {{"signalId", signal}, {"action", "decline"}, {"reason", "not_interested"}})},
      {"book a signal", s.post("/api/clients/signals", b, {{"signalId", signal}, {"clientId", signal_client}, {"expertId", expert}, {"slot", slot}})},
      {"book with their expert", s.post("/api/clients/kiv-booking", b, {{"expertId", expert}, {"slot", slot}, {"client", {{"firstName", "Eve"}}}})},
      {"rebook", s.post("/api/clients/kiv-profile", b, {{"action", "rebook"}, {"dealId", deal}, {"expertId", expert}, {"slot", slot}})},
      {"stage", s.post("/api/clients/kiv-profile", b, {{"action", "stage"}, {"dealId", deal}, {"stageKey", "lost"}, {"lostReason", "other"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.answer.status, 404);
  }
  // B's own book holds none of A's ids, and A's book is untouched.
  Json theirs = s.get("/api/kiv/signals?view=setter", b).body;
  for (const auto& row : theirs["clients"]) EXPECT_NE(row["id"], client);
  Json again = s.get("/api/kiv/signals?view=setter", a).body;
  // This summary holds the counts of clients and open signals, so a decline or a booking that had
  // gone through on A's signal would show up here.
  EXPECT_EQ(again["book"], book["book"]);
  // B's edit tried to rename this client to Mallory; the unchanged name shows that the PUT was
  // refused before it wrote anything.
  EXPECT_EQ(again["clients"][0]["name"], book["clients"][0]["name"]);
  // The lower bound lies decades back, so the date filter leaves out no meeting and the two lists
  // can be compared in full.
  auto meetings = s.get("/rest/v1/prospect_meetings?meeting_at=gte.2000-01-01T00:00:00.000Z", b).body;
  auto ours = s.get("/rest/v1/prospect_meetings?meeting_at=gte.2000-01-01T00:00:00.000Z", a).body;
  // Looping over an error object would compare its fields instead of meetings, so both answers
  // must be arrays before the check means anything.
  ASSERT_TRUE(meetings.is_array() && ours.is_array());
  for (const auto& m : meetings)
    for (const auto& o : ours) EXPECT_NE(m["id"], o["id"]);
}

// Eight threads ask for the same expert and time at once. One must get 200 and the other seven 409
// with the message for a time that was just taken. All of them call s.post() together, so what
// call() relies on in StandinClient has to stay usable from several threads.
TEST(CrmRoutes, OfSimultaneousBookingsOfOneTimeExactlyOneWins) {
  Standin s({"--set", "auth.new_role=admin"});
  std::string token = s.member("dana@example.com");
  Json booking = s.get("/api/clients/kiv-booking", token).body;
  ASSERT_EQ(booking["zone"], "America/New_York");
  std::string expert = booking["experts"][0]["id"];
  std::string slot = booking["experts"][0]["slots"][0]["slot"];
  constexpr int kAgents = 8;
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never moves. That is why no lock is needed.
  std::vector<Answer> answers(kAgents);
  // Holds back the threads until all of them exist. Without it the first could finish its booking
  // before the last was created, and the requests would hardly overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> agents;
  // The index is captured by value because the loop changes it while earlier threads are running.
  // Everything else is captured by reference, which holds because the threads are joined before
  // those variables go out of scope.
  for (int i = 0; i < kAgents; ++i)
    agents.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Each agent books a different person: 10 + i keeps the ending at two digits, so the phones
      // run from 555-010-2010 to 555-010-2017. With a shared phone, the 409 could come from the
      // duplicate-client rule instead of the taken time.
      answers[static_cast<size_t>(i)] = s.post(
          "/api/clients/kiv-booking", token,
          {{"expertId", expert}, {"slot", slot}, {"zone", "America/New_York"},
           {"client", {{"firstName", "Agent"}, {"lastName", std::to_string(i)}, {"phone", "555-010-20" + std::to_string(10 + i)}}}});
    });
  go = true;
  // The answers may be read only after every thread has ended; join() also makes their writes
  // visible here.
  for (auto& t : agents) t.join();
  int booked = 0;
  for (const auto& a : answers) {
    if (a.status == 200) {
      ++booked;
      EXPECT_TRUE(a.body.value("booked", false));
    } else {
      EXPECT_EQ(a.status, 409);
      EXPECT_EQ(a.body.value("error", ""), "That time was just taken. Pick another time.");
    }
  }
  // Both zero and two would be wrong: zero means the requests blocked each other out, two means
  // the check and the booking were not done as one step.
  EXPECT_EQ(booked, 1);
  // The taken time is no longer offered, and the advisor's calendar holds exactly one call then.
  Json after = s.get("/api/clients/kiv-booking", token).body;
  for (const auto& x : after["experts"][0]["slots"]) EXPECT_NE(x["slot"], slot);
  Json meetings = s.get("/rest/v1/prospect_meetings?meeting_at=gte.2000-01-01T00:00:00.000Z", token).body;
  // This workspace started without a seed, so the winner's meeting is the only one there can be. A
  // loser that was told 409 but still left a meeting behind would make it two.
  EXPECT_EQ(meetings.size(), 1u);
}

TEST(CrmRoutes, BookingRefusesWhatCannotBeBooked) {
  Standin s({"--set", "auth.new_role=admin"});
  std::string token = s.member("dana@example.com");
  Json booking = s.get("/api/clients/kiv-booking", token).body;
  std::string expert = booking["experts"][0]["id"];
  std::string slot = booking["experts"][0]["slots"][0]["slot"];
  // Ada takes the first time below, so the cases use the fourth, which stays free. A case that
  // asks for it can then be refused only for the fault it names.
  std::string later = booking["experts"][0]["slots"][3]["slot"];
  auto first = s.post("/api/clients/kiv-booking", token, {{"expertId", expert}, {"slot", slot}, {"client", {{"firstName", "Ada"}}}});
  ASSERT_EQ(first.status, 200);
  std::string client = first.body["client"]["id"];
  struct Case {
    const char* what;
    Json body;
    int status;
    const char* error;
  };
  // Apart from the fault it names, each body is complete, so the message shows which check refused
  // it. The status separates two kinds: 409 when the request is well formed but clashes with the
  // calendar or the client's open appointment, and 400 when a field is wrong or left out. Even
  // "tomorrow" gets 409, as a time that is not among those offered.
  const Case cases[] = {
      {"a second time for a client with an open appointment", {{"expertId", expert}, {"slot", later}, {"clientId", client}}, 409,
       "This client already has an open appointment. It is in your deal queue."},
      {"a time that is not offered", {{"expertId", expert}, {"slot", "2001-01-01T10:00"}, {"client", {{"firstName", "Bo"}}}}, 409,
       "That time is not open any more. Pick another time."},
      {"a time that is not a time", {{"expertId", expert}, {"slot", "tomorrow"}, {"client", {{"firstName", "Bo"}}}}, 409,
       "That time is not open any more. Pick another time."},
      {"another zone", {{"expertId", expert}, {"slot", later}, {"zone", "Europe/Paris"}, {"client", {{"firstName", "Bo"}}}}, 400,
       "Times are booked in Eastern time."},
      {"no expert", {{"slot", later}, {"client", {{"firstName", "Bo"}}}}, 400, "Pick the financial expert for this one."},
      {"no name", {{"expertId", expert}, {"slot", later}, {"client", {{"phone", "5551234567"}}}}, 400, "Enter the client's name."},
      {"a bad phone", {{"expertId", expert}, {"slot", later}, {"client", {{"firstName", "Bo"}, {"phone", "12345"}}}}, 400,
       "Enter a phone number with 10 digits."},
      {"a bad state", {{"expertId", expert}, {"slot", later}, {"client", {{"firstName", "Bo"}, {"state", "PR"}}}}, 400,
       "Pick one of the 50 states or DC."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.post("/api/clients/kiv-booking", token, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.value("error", ""), c.error);
  }
  // A refused booking leaves nothing behind: only Ada is in the book.
  EXPECT_EQ(s.get("/api/kiv/signals", token).body["clients"].size(), 1u);
  // Saving without a time is allowed.
  auto saved = s.post("/api/clients/kiv-booking", token, {{"client", {{"firstName", "Cy"}, {"state", "tx"}}}});
  EXPECT_EQ(saved.status, 200);
  // The fallback is true, so an answer that leaves out "booked" fails just like one that claims a
  // booking was made.
  EXPECT_FALSE(saved.body.value("booked", true));
  // Sent as "tx" and returned as "TX": the state is accepted in either case and kept in capitals.
  EXPECT_EQ(saved.body["client"]["state"], "TX");
}

// The first row has a name and is imported; the second has only a phone and is counted as skipped.
// One bad row therefore does not refuse the whole file, while a list that is too long or empty is
// refused as a whole.
TEST(CrmRoutes, ImportsCheckedRowsWithinItsLimits) {
  Standin s;
  std::string token = s.member("dana@example.com");
  Json rows = Json::array({{{"firstName", "Ada"}, {"phone", "(555) 123-4567"}}, {{"phone", "5551234567"}}});
  auto r = s.post("/api/clients/contacts/import", token, {{"rows", rows}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (Json{{"imported", 1}, {"updated", 0}, {"duplicates", 0}, {"skipped", 1}}));
  Json many = Json::array();
  // The 5,001 rows are as short as a row with a name can be, so it is their number that is large
  // and not any one of them.
  for (int i = 0; i < 5001; ++i) many.push_back({{"firstName", "A"}});
  EXPECT_EQ(s.post("/api/clients/contacts/import", token, {{"rows", many}}).status, 413);
  EXPECT_EQ(s.post("/api/clients/contacts/import", token, {{"rows", Json::array()}}).status, 400);
}

// The exact counts below belong to the demo seed, so a change to that seed has to be matched here.
TEST(CrmRoutes, SeededBookAndTheAssistantsRules) {
  Standin s({"--seed", "demo", "--set", "auth.new_role=admin"});
  std::string token = s.member("dana@example.com");
  Json book = s.get("/api/kiv/signals?view=setter", token).body;
  EXPECT_EQ(book["book"]["clientCount"], 48);
  EXPECT_EQ(book["book"]["openSignalCount"], 9);
  EXPECT_EQ(book["stages"].size(), 12u);
  // Demo deals include each reason to call.
  std::set<std::string> stages;
  for (const auto& d : book["deals"]) stages.insert(d["stageKey"].get<std::string>());
  for (const char* want : {"no_show", "reschedule", "new", "appointment_set", "funded", "lost"}) EXPECT_TRUE(stages.count(want)) << want;
  // A client's policy agrees with their signal: a rate guarantee on an annuity, a conversion on a
  // term policy, an anniversary on a whole-life policy.
  const std::pair<const char*, const char*> fits[] = {{"annuity", "annuity"}, {"term", "Term life"}, {"review", "Whole life"}};
  int checked = 0;
  // Pairs each signal with the policy text its topic calls for, then looks for that text in two
  // places: the policy of the client the signal points to, and the signal's own policy line. The
  // search is case-sensitive, so "Term life" does not match "term life".
  for (const auto& sig : book["signals"])
    for (const auto& [topic, policy] : fits)
      if (sig["topic"] == topic) {
        ++checked;
        for (const auto& c : book["clients"])
          if (c["id"] == sig["clientId"]) EXPECT_NE(c["policy"].get<std::string>().find(policy), std::string::npos) << sig["headline"];
        EXPECT_NE(sig["policyLine"].get<std::string>().find(policy), std::string::npos);
      }
  // Without this the loops above would also pass if no signal had one of the three topics, since
  // nothing would be compared.
  EXPECT_GE(checked, 3);

  auto closest = s.post("/api/copilot/turn", token, {{"message", "Who is closest to booking?"}});
  EXPECT_EQ(closest.status, 200);
  EXPECT_TRUE(closest.body.value("known", false));
  // rfind with position 0 tries only the very start of the text, so this asks whether the reply
  // begins with the phrase.
  EXPECT_EQ(closest.body.value("reply", "").rfind("Closest to booking:", 0), 0u);
  // Each client the reply names comes with the id its profile opens by.
  ASSERT_FALSE(closest.body["clients"].empty());
  for (const auto& c : closest.body["clients"]) {
    EXPECT_NE(closest.body["reply"].get<std::string>().find(c["name"].get<std::string>()), std::string::npos);
    EXPECT_EQ(s.get("/api/clients/kiv-profile?clientId=" + c["id"].get<std::string>(), token).status, 200);
  }
  auto week = s.post("/api/copilot/turn", token, {{"message", "What's on my calendar this week?"}});
  EXPECT_TRUE(week.body.value("known", false));
  auto other = s.post("/api/copilot/turn", token, {{"message", "What will the market do?"}});
  // A question the assistant has no answer for is marked as not known. The fallback is true, so
  // leaving the field out fails too.
  EXPECT_FALSE(other.body.value("known", true));
  EXPECT_EQ(s.post("/api/copilot/turn", token, {{"message", ""}}).status, 400);
}

// Phones are compared by their ten digits and emails without regard to case: "1 (555) 123 4567"
// and "555-123-4567" are the same number. The rule works within one workspace, and the caller can
// override it with onDuplicate.
TEST(CrmRoutes, ABookHoldsEachClientOnceByPhoneOrEmail) {
  Standin s;
  std::string a = s.member("a@example.com");
  std::string b = s.member("b@example.com");
  auto ada = s.post("/api/clients/contacts", a, {{"firstName", "Ada"}, {"lastName", "Lane"}, {"phone", "555-123-4567"}, {"email", "Ada@Example.com"}});
  ASSERT_EQ(ada.status, 201);
  std::string ada_id = ada.body["client"]["id"];
  struct Case {
    const char* what;
    std::string token;
    Json body;
    int status;
    const char* by;  // the field that matched, for a refusal
  };
  // The order matters. Both refusals run while Ada is the only client with that phone and email,
  // so duplicateOf can only name her. The "added anyway" case then puts a second client with her
  // phone in the book.
  const Case cases[] = {
      {"the same phone written another way", a, {{"firstName", "Al"}, {"phone", "1 (555) 123 4567"}}, 409, "phone"},
      {"the same email in other letters", a, {{"firstName", "Al"}, {"email", "ADA@example.COM"}}, 409, "email"},
      {"another phone and email", a, {{"firstName", "Al"}, {"phone", "5559876543"}, {"email", "al@example.com"}}, 201, ""},
      {"added anyway when asked", a, {{"firstName", "Ada"}, {"phone", "5551234567"}, {"onDuplicate", "add"}}, 201, ""},
      {"another workspace keeps its own book", b, {{"firstName", "Ada"}, {"phone", "5551234567"}}, 201, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.post("/api/clients/contacts", c.token, c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 409) {
      EXPECT_EQ(r.body["duplicateOf"]["id"], ada_id);
      EXPECT_EQ(r.body["duplicateOf"]["name"], "Ada Lane");
      EXPECT_EQ(r.body["duplicateOf"]["by"], c.by);
    }
  }

  // The same file twice adds nothing the second time; a row repeated in the file is added once.
  Json rows = Json::array({{{"firstName", "Bo"}, {"phone", "5550001111"}}, {{"firstName", "Cy"}, {"email", "cy@example.com"}},
                           {{"firstName", "Bo"}, {"lastName", "Again"}, {"phone", "(555) 000-1111"}}});
  auto first = s.post("/api/clients/contacts/import", a, {{"rows", rows}});
  // Bo and Cy are new. The third row is written differently, but its digits are 5550001111 like
  // Bo's, so it counts as a duplicate of a row added moments before in the same request.
  EXPECT_EQ(first.body, (Json{{"imported", 2}, {"updated", 0}, {"duplicates", 1}, {"skipped", 0}}));
  // Taken after the first import as the baseline: the repeat and the update below must both leave
  // this number as it is.
  size_t count = s.get("/api/kiv/signals", a).body["clients"].size();
  auto again = s.post("/api/clients/contacts/import", a, {{"rows", rows}});
  EXPECT_EQ(again.body, (Json{{"imported", 0}, {"updated", 0}, {"duplicates", 3}, {"skipped", 0}}));
  EXPECT_EQ(s.get("/api/kiv/signals", a).body["clients"].size(), count);
  // Updating fills the existing client from the row, and adds nobody.
  auto update = s.post("/api/clients/contacts/import", a,
                       {{"rows", Json::array({{{"firstName", "Bo"}, {"phone", "5550001111"}, {"state", "TX"}}})}, {"onDuplicate", "update"}});
  // The row is matched to Bo by phone, so it counts as updated and not as imported or duplicate.
  EXPECT_EQ(update.body["updated"], 1);
  EXPECT_EQ(s.get("/api/kiv/signals", a).body["clients"].size(), count);
  // Exactly one client must be named just "Bo" with the state TX. That also shows that the row "Bo
  // Again" changed nothing when it was counted as a duplicate, or the name would be longer.
  int bo_in_texas = 0;
  Json after = s.get("/api/kiv/signals", a).body;
  for (const auto& c : after["clients"])
    if (c["name"] == "Bo" && c["state"] == "TX") ++bo_in_texas;
  EXPECT_EQ(bo_in_texas, 1);
  // An unknown value for onDuplicate is refused instead of being treated as one of the known
  // choices, so a misspelling cannot quietly add or skip people.
  EXPECT_EQ(s.post("/api/clients/contacts/import", a, {{"rows", rows}, {"onDuplicate", "merge"}}).status, 400);
}

// The scheduling wizard's new client follows the same rule: refused with the client it repeats
// (and nothing booked) until the setter books that client or adds the new one anyway.
TEST(CrmRoutes, ABookingsNewClientIsCheckedForDuplicates) {
  Standin s;
  std::string a = s.member("a@example.com");
  auto ada = s.post("/api/clients/contacts", a, {{"firstName", "Ada"}, {"lastName", "Lane"}, {"phone", "555-123-4567"}, {"email", "ada@example.com"}});
  ASSERT_EQ(ada.status, 201);
  std::string ada_id = ada.body["client"]["id"];
  Json booking = s.get("/api/clients/kiv-booking", a).body;
  std::string expert = booking["experts"][0]["id"];
  Json slots = booking["experts"][0]["slots"];
  // Adds the expert and a time to a body. The body is taken by value, so the const cases stay
  // unchanged. The number picks from the list of times read once above, so 0 and 1 mean the same
  // times throughout, even after one of them has been booked.
  auto book = [&](Json body, int slot) {
    body["expertId"] = expert;
    body["slot"] = slots[slot]["slot"];
    return s.post("/api/clients/kiv-booking", a, body);
  };
  // The baseline for both later counts: unchanged after the two refusals, and one more at the end.
  size_t clients = s.get("/api/kiv/signals", a).body["clients"].size();
  struct Case {
    const char* what;
    Json body;
    int status;
    const char* by;
  };
  const Case cases[] = {
      {"the same phone", {{"client", {{"firstName", "Ada"}, {"phone", "(555) 123-4567"}}}}, 409, "phone"},
      {"the same email", {{"client", {{"firstName", "A."}, {"email", "ADA@example.com"}}}}, 409, "email"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = book(c.body, 0);
    // Stops at a wrong status, because an answer that is not a duplicate refusal has no
    // duplicateOf to compare.
    ASSERT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["duplicateOf"]["id"], ada_id);
    EXPECT_EQ(r.body["duplicateOf"]["by"], c.by);
  }
  EXPECT_EQ(s.get("/api/kiv/signals", a).body["clients"].size(), clients);
  // The refused time is still open: booking the existing client takes it.
  auto existing = book({{"clientId", ada_id}}, 0);
  // Uses the same time as both refusals, so a 200 shows that neither of them held on to it.
  ASSERT_EQ(existing.status, 200) << existing.body.dump();
  EXPECT_EQ(existing.body["client"]["id"], ada_id);
  // Added anyway when the setter says it is another person.
  auto anyway = book({{"client", {{"firstName", "Ada"}, {"lastName", "Other"}, {"phone", "5551234567"}}}, {"onDuplicate", "add"}}, 1);
  ASSERT_EQ(anyway.status, 200) << anyway.body.dump();
  // A different id shows that a new client was made, although the phone is Ada's. This booking
  // asks for the second time because the first is now hers.
  EXPECT_NE(anyway.body["client"]["id"], ada_id);
  EXPECT_EQ(s.get("/api/kiv/signals", a).body["clients"].size(), clients + 1);
}

// A client of the workspace with a phone, for texting.
std::string client_with_phone(Standin& s, const std::string& token, const std::string& phone) {
  auto r = s.post("/api/clients/contacts", token, {{"firstName", "Ada"}, {"lastName", "Lane"}, {"phone", phone}});
  // A fatal assertion cannot be used in a function that returns a value, so a failed request is
  // recorded here and the function goes on to return whatever id it got.
  EXPECT_EQ(r.status, 201);
  return r.body["client"].value("id", "");
}

// A text goes out only when the client is in the sender's workspace, the number is that client's
// own and the message fits. The cases come first and only the last of them sends; the rest of the
// test counts on from that one text.
TEST(CrmRoutes, TextsGoOnlyToTheClientsOwnNumberWithinTheirLimits) {
  Standin s({"--set", "auth.new_role=admin"});
  std::string a = s.member("a@example.com");
  std::string b = s.member("b@example.com");
  std::string ada = client_with_phone(s, a, "555-123-4567");
  std::string no_phone = s.post("/api/clients/contacts", a, {{"firstName", "Bo"}}).body["client"].value("id", "");
  // The same phone as Ada, but in the other workspace. The case that uses this client has a
  // matching number, so only the workspace can get it refused.
  std::string theirs = client_with_phone(s, b, "555-123-4567");
  // The message is a Json value and not a string so that one case can send the number 42.
  auto text = [&](const std::string& id, const std::string& to, const Json& message) {
    return Json{{"contactType", "client"}, {"contactId", id}, {"to", to}, {"message", message}};
  };
  struct Case {
    const char* what;
    std::string token;
    Json body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no token", "", text(ada, "5551234567", "Hi"), 401, "Please sign in again."},
      {"another workspace's client", a, text(theirs, "5551234567", "Hi"), 404, "This client is not in your workspace."},
      {"a client that does not exist", a, text("5a3e0000-0000-4000-8000-000000000001", "5551234567", "Hi"), 404,
       "This client is not in your workspace."},
      {"a number not on the client", a, text(ada, "5559999999", "Hi"), 400, "That number is not on this client."},
      {"a client with no number", a, text(no_phone, "5551234567", "Hi"), 400, "That number is not on this client."},
      {"not a number", a, text(ada, "call me", "Hi"), 400, "That number is not on this client."},
      {"a contact type we do not text", a, Json{{"contactType", "vendor"}, {"contactId", ada}, {"to", "5551234567"}, {"message", "Hi"}},
       400, "Texts go to clients in your book."},
      {"no client", a, text("", "5551234567", "Hi"), 400, "Which client is this text for?"},
      {"an empty text", a, text(ada, "5551234567", "  \n "), 400, "Write a message first."},
      {"a text that is not text", a, text(ada, "5551234567", 42), 400, "Write a message first."},
      {"too long", a, text(ada, "5551234567", std::string(1601, 'a')), 400, "A text can be up to 1,600 characters."},
      // 1,600 characters of three bytes each are still one text.
      {"long in bytes, not in characters", a, text(ada, "(555) 123-4567", [] {
         // Together with the case before it this fixes the limit: 1,601 letters are refused, while
         // 1,600 euro signs pass although they take 4,800 bytes in UTF-8. Counting bytes would
         // refuse this one.
         std::string t;
         for (int i = 0; i < 1600; ++i) t += "\u20ac";
         return t;
       }()), 201, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.call("POST", "/api/contacts/send-sms", c.token, c.body.dump());
    EXPECT_EQ(r.status, c.status);
    // On success the answer has no error field, so the fallback "" matches the empty text in the
    // last case.
    EXPECT_EQ(r.body.value("error", ""), c.error);
  }
  // The other workspace's client got nothing, and its conversations stay empty.
  EXPECT_TRUE(s.get("/api/sms/conversations", b).body["conversations"].empty());

  // Too many to one client: the workspace has sent one so far.
  int sent = 1;
  while (sent < 10) {
    ASSERT_EQ(s.post("/api/contacts/send-sms", a, text(ada, "5551234567", "Text " + std::to_string(sent))).status, 201);
    ++sent;
  }
  auto flood = s.post("/api/contacts/send-sms", a, text(ada, "5551234567", "One more"));
  EXPECT_EQ(flood.status, 429);
  EXPECT_FALSE(flood.body.value("error", "").empty());
  // Another client is not held back by Ada's count.
  std::string cy = client_with_phone(s, a, "555-765-4321");
  EXPECT_EQ(s.post("/api/contacts/send-sms", a, text(cy, "5557654321", "Hi Cy")).status, 201);

  // What was sent is in the thread, oldest first, and the conversations start with the latest.
  Json thread = s.get("/api/sms/thread?contactType=client&contactId=" + ada, a).body["thread"];
  // The long text and the nine from the loop. The text refused with 429 is not stored, which is
  // also why "Text 9" is the last one.
  ASSERT_EQ(thread["messages"].size(), 10u);
  // The number comes back in one display form, whichever way it was typed when the client was
  // saved or the text was sent.
  EXPECT_EQ(thread["to"], "(555) 123-4567");
  EXPECT_EQ(thread["messages"].back()["text"], "Text 9");
  EXPECT_EQ(thread["messages"].back()["status"], "sent");
  Json convs = s.get("/api/sms/conversations", a).body["conversations"];
  // Ada and Cy. Bo is in the book too but was never texted, so there is no conversation for him.
  ASSERT_EQ(convs.size(), 2u);
  EXPECT_EQ(convs[0]["contactId"], cy);
  EXPECT_EQ(convs[0]["last"], "Hi Cy");
}

TEST(CrmRoutes, OpeningASeededThreadClearsItsUnreadMark) {
  Standin s({"--seed", "demo", "--set", "auth.new_role=admin"});
  std::string token = s.member("dana@example.com");
  Json convs = s.get("/api/sms/conversations", token).body["conversations"];
  ASSERT_FALSE(convs.empty());
  std::string unread_id;
  // Keeps the last unread conversation found. The check after the loop stops the test if the seed
  // has none, since there would be nothing to clear.
  for (const auto& c : convs)
    if (c.value("unread", false)) unread_id = c["contactId"];
  ASSERT_FALSE(unread_id.empty());
  // The GET itself clears the mark; there is no separate request for it.
  ASSERT_EQ(s.get("/api/sms/thread?contactType=client&contactId=" + unread_id, token).status, 200);
  Json after = s.get("/api/sms/conversations", token).body;
  // No conversation may be unread any more although only one was opened, so this also relies on
  // the demo seed having a single unread one. The fallback true makes a conversation without the
  // field fail.
  for (const auto& c : after["conversations"]) EXPECT_FALSE(c.value("unread", true));
}

TEST(CrmRoutes, ABookingHandsTheSettersAnswersToTheLead) {
  Standin s({"--set", "auth.new_role=admin"});
  std::string token = s.member("dana@example.com");
  Json booking = s.get("/api/clients/kiv-booking", token).body;
  // Six answers go in and four come back: "secret" and the number given as "age" are left out,
  // while the booking itself still succeeds.
  Json details = {{"money", "401(k)"}, {"uncovered", "$250,000"}, {"personality", "Skeptical"},
                  {"notes", "Wife handles the money; call after 3."}, {"secret", "not kept"}, {"age", 64}};
  auto r = s.post("/api/clients/kiv-booking", token,
                  {{"expertId", booking["experts"][0]["id"]}, {"slot", booking["experts"][0]["slots"][0]["slot"]},
                   {"client", {{"firstName", "Ada"}, {"lastName", "Lane"}, {"phone", "5551234567"}}}, {"details", details}});
  ASSERT_EQ(r.status, 200);
  // Booking also makes the client a prospect that the advisor's search can find. The profile
  // opened by the prospect's id must lead back to the client the booking returned, and that is
  // what ties the two ids together.
  std::string prospect = s.get("/api/prospects?q=Ada", token).body["prospects"][0]["id"];
  auto lead = s.get("/api/clients/kiv-profile?prospectId=" + prospect, token);
  ASSERT_EQ(lead.status, 200);
  EXPECT_EQ(lead.body["client"]["id"], r.body["client"]["id"]);
  // Known answers only, each as text.
  EXPECT_EQ(lead.body["handover"]["details"],
            (Json{{"money", "401(k)"}, {"uncovered", "$250,000"}, {"personality", "Skeptical"}, {"notes", "Wife handles the money; call after 3."}}));
  // The workspace has no seed, so the single meeting can only be the one just booked.
  ASSERT_EQ(lead.body["meetings"].size(), 1u);
  EXPECT_EQ(lead.body["meetings"][0]["status"], "scheduled");
  EXPECT_EQ(s.get("/api/clients/kiv-profile?prospectId=nobody", token).status, 404);
}

TEST(CrmRoutes, TheAdvisorsViewHoldsTheSignalsOfTheClientsBookedWithAnExpert) {
  Standin s({"--seed", "demo", "--set", "auth.new_role=admin"});
  std::string token = s.member("dana@example.com");
  Json setter = s.get("/api/kiv/signals?view=setter", token).body;
  ASSERT_GE(setter["signals"].size(), 2u);
  // Book the first signal's client; the second stays unbooked.
  Json booking = s.get("/api/clients/kiv-booking", token).body;
  // The two signals must belong to different clients, and the second client must have no
  // appointment in the seed, or the check that this client stays out of the advisor's view would
  // fail.
  std::string booked = setter["signals"][0]["clientId"], other = setter["signals"][1]["clientId"];
  ASSERT_EQ(s.post("/api/clients/signals", token,
                   {{"signalId", setter["signals"][0]["id"]}, {"clientId", booked}, {"expertId", booking["experts"][0]["id"]},
                    {"slot", booking["experts"][0]["slots"][0]["slot"]}})
                .status,
            200);
  Json advisor = s.get("/api/kiv/signals?view=advisor", token).body;
  std::set<std::string> booked_clients;
  // Collects the clients who have an appointment, from the deals in the same answer. Seeded
  // appointments count too, so the advisor may see signals of more clients than the one booked
  // here.
  for (const auto& d : advisor["deals"])
    if (!d["appointmentAt"].is_null()) booked_clients.insert(d["clientId"].get<std::string>());
  bool saw_booked = false;
  for (const auto& sig : advisor["signals"]) {
    EXPECT_TRUE(booked_clients.count(sig["clientId"].get<std::string>())) << sig["name"];
    EXPECT_NE(sig["clientId"], other);
    saw_booked = saw_booked || sig["clientId"] == booked;
  }
  // An empty list of signals would pass every check in the loop; this one makes sure that the
  // booked client's signal is really there.
  EXPECT_TRUE(saw_booked);  // the signal that led to the booking follows the client to the advisor
  // A setter-only member does not get the advisor's view.
  Standin setters;
  EXPECT_EQ(setters.get("/api/kiv/signals?view=advisor", setters.member("setter@example.com")).status, 403);
}

// A UTC instant as the page writes it.
std::string iso_at(std::time_t t) {
  // gmtime_r gives UTC whatever the time zone of the machine. The ".000Z" in the format is fixed
  // text, since time_t here counts whole seconds. The result is 24 characters long and fits the
  // buffer with room to spare.
  std::tm g{};
  gmtime_r(&t, &g);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &g);
  return buf;
}

// The UTC time `seconds` from now, as the page writes it.
std::string iso_in(long seconds) { return iso_at(std::time(nullptr) + seconds); }

// The instant of a UTC time the stand-in wrote ("2026-12-15T15:00:00.000Z").
std::time_t instant_of(const std::string& iso) {
  // Starts zeroed because strptime sets only the fields its format names. Parsing ends at the
  // seconds and ignores the rest, ".000Z". timegm reads the fields as UTC; mktime would take them
  // as local time and shift the result by the machine's zone.
  std::tm g{};
  strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &g);
  return timegm(&g);
}

// Putting off a signal takes it out of the open list and adds it to the call-backs. It returns to
// the list when its time comes or when it is reopened. The test follows two signals, one put off
// until tomorrow and one due at once.
TEST(CrmRoutes, ACallLaterKeepsTheSignalUntilItsDayAndCanBeUndone) {
  Standin s({"--seed", "demo", "--set", "auth.new_role=admin"});
  std::string a = s.member("a@example.com");
  std::string b = s.member("b@example.com");
  Json book = s.get("/api/kiv/signals?view=setter", a).body;
  std::string signal = book["signals"][0]["id"], due_signal = book["signals"][1]["id"];
  size_t open = book["signals"].size();
  // Reads the list afresh on each call and returns the signal's row, or null when it is not there.
  // Calling value() on null throws, so the checks below that do so also fail if the signal is not
  // in the list.
  auto in_list = [&](const std::string& id) {
    Json now = s.get("/api/kiv/signals?view=setter", a).body;
    for (const auto& x : now["signals"])
      if (x["id"] == id) return x;
    return Json();
  };
  // Made once and kept, because the same text is later compared with the time that comes back; a
  // second call could be a second later.
  const std::string tomorrow = iso_in(86400);
  struct Case {
    const char* what;
    std::string token;
    Json body;
    int status;
  };
  // The cases run in order and build on each other. Undoing an open signal has to come before
  // "tomorrow", while there is nothing to undo. The other workspace's undo comes after it, when
  // A's own undo would work, so its 404 is about the workspace.
  const Case cases[] = {
      {"no time", a, {{"signalId", signal}, {"action", "call_later"}}, 400},
      {"not a time", a, {{"signalId", signal}, {"action", "call_later"}, {"followUpAt", "tomorrow"}}, 400},
      {"more than a year away", a, {{"signalId", signal}, {"action", "call_later"}, {"followUpAt", "2099-01-01T09:00:00.000Z"}}, 400},
      {"in the past", a, {{"signalId", signal}, {"action", "call_later"}, {"followUpAt", "2001-01-01T09:00:00.000Z"}}, 400},
      {"another workspace's signal", b, {{"signalId", signal}, {"action", "call_later"}, {"followUpAt", tomorrow}}, 404},
      {"undo of an open signal", a, {{"signalId", signal}, {"action", "reopen"}}, 404},
      {"tomorrow", a, {{"signalId", signal}, {"action", "call_later"}, {"followUpAt", tomorrow}}, 200},
      {"another workspace's undo", b, {{"signalId", signal}, {"action", "reopen"}}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.post("/api/clients/signals", c.token, c.body).status, c.status);
  }
  // Tomorrow's call-back is waiting, not in the list.
  EXPECT_TRUE(in_list(signal).is_null());
  Json after = s.get("/api/kiv/signals?view=setter", a).body;
  EXPECT_EQ(after["signals"].size(), open - 1);
  ASSERT_EQ(after["callbacks"].size(), 1u);
  EXPECT_EQ(after["callbacks"][0]["signalId"], signal);
  EXPECT_EQ(after["callbacks"][0]["followUpAt"], tomorrow);
  // One due now comes back into the list with its time.
  const std::string now = iso_in(0);
  ASSERT_EQ(s.post("/api/clients/signals", a, {{"signalId", due_signal}, {"action", "call_later"}, {"followUpAt", now}}).status, 200);
  EXPECT_EQ(in_list(due_signal).value("followUpAt", Json()), now);
  // The undo brings tomorrow's back at once, with no call-back left.
  ASSERT_EQ(s.post("/api/clients/signals", a, {{"signalId", signal}, {"action", "reopen"}}).status, 200);
  // The field must be there and be null. The fallback "x" is not null, so an answer without the
  // field fails.
  EXPECT_TRUE(in_list(signal).value("followUpAt", Json("x")).is_null());
  Json last = s.get("/api/kiv/signals?view=setter", a).body;
  // The signal that is due is in the open list and still counts as a call-back. Only the reopened
  // one has left the call-backs.
  ASSERT_EQ(last["callbacks"].size(), 1u);
  EXPECT_EQ(last["callbacks"][0]["signalId"], due_signal);
}

// Reads one booked call by several clocks. The expected hours are worked out from the call's own
// UTC instant, so the test does not depend on which time is offered first.
TEST(CrmRoutes, TodayAndTheAssistantReadTheAgentsOwnClock) {
  Standin s({"--set", "auth.new_role=admin"});
  std::string token = s.member("dana@example.com");
  Json booking = s.get("/api/clients/kiv-booking", token).body;
  Json slot = booking["experts"][0]["slots"][0];
  ASSERT_EQ(s.post("/api/clients/kiv-booking", token,
                   {{"expertId", booking["experts"][0]["id"]}, {"slot", slot["slot"]}, {"client", {{"firstName", "Ada"}}}})
                .status,
            200);
  std::string at = slot["at"];  // the call's instant, UTC
  // Today is the day the page names: one that holds the call lists it, the day before does not.
  std::string day = at.substr(0, 10);
  // Returns how many calls the activity view lists between two UTC instants.
  auto today = [&](const std::string& from, const std::string& to) {
    return s.get("/api/copilot/activity?view=today&from=" + from + "&to=" + to, token).body["today"].size();
  };
  EXPECT_EQ(today(day + "T00:00:00.000Z", day + "T23:59:59.000Z"), 1u);
  // The previous day should list nothing. The condition covers the case in which the call itself
  // falls on that date.
  EXPECT_EQ(today(iso_in(-86400).substr(0, 10) + "T00:00:00.000Z", iso_in(-86400).substr(0, 10) + "T23:00:00.000Z"),
            at.substr(0, 10) == iso_in(-86400).substr(0, 10) ? 1u : 0u);
  // The assistant speaks the agent's clock when the page gives its offset, Eastern ("ET") otherwise.
  auto week = [&](const Json& extra) {
    Json body = {{"message", "What's on my calendar this week?"}};
    body.update(extra);
    return s.post("/api/copilot/turn", token, body).body.value("reply", "");
  };
  // Offsets are minutes to add to UTC, so places west of it are negative. They are fixed amounts:
  // -360 is six hours behind whatever the season.
  std::string eastern = week(Json::object()), utc = week({{"offsetMinutes", 0}}), chicago = week({{"offsetMinutes", -360}});
  EXPECT_NE(eastern.find(" ET: Ada"), std::string::npos) << eastern;
  EXPECT_EQ(utc.find(" ET"), std::string::npos) << utc;
  // Characters 11 and 12 of the instant are the UTC hour: "2026-12-15T15:00:00.000Z" gives 15.
  int hour = std::stoi(at.substr(11, 2));
  // The twelve-hour form: 0 gives "12 am", 12 gives "12 pm" and 15 gives "3 pm". It has no
  // minutes, so the checks fit a call that starts on the hour.
  auto hour_text = [](int h) { return std::to_string(h % 12 == 0 ? 12 : h % 12) + (h < 12 ? " am" : " pm"); };
  EXPECT_NE(utc.find(hour_text(hour) + ": Ada"), std::string::npos) << utc;
  // Six hours back is the same as 18 forward modulo 24, which avoids a negative number: 15 becomes
  // 33 % 24 = 9, so "9 am".
  EXPECT_NE(chicago.find(hour_text((hour + 18) % 24) + ": Ada"), std::string::npos) << chicago;
  // An offset beyond any zone is not read.
  EXPECT_NE(week({{"offsetMinutes", 100000}}).find(" ET"), std::string::npos);

  // The page's clock, span by span: a change of the clocks before the call moves its hour, one after
  // it does not.
  std::time_t call_at = instant_of(at);
  // Builds two spans: the first starts a day ago with one offset, the second starts `change`
  // seconds from the call with the other. A negative change puts the switch before the call, a
  // positive one after it.
  auto spans = [&](long change, int before, int after) {
    return Json{{"offsets", Json::array({{{"from", iso_in(-86400)}, {"minutes", before}},
                                         {{"from", iso_at(call_at + change)}, {"minutes", after}}})}};
  };
  // The switch comes an hour before the call, so the second offset, four hours behind UTC,
  // applies: a call at 15:00 UTC is at (15 + 20) % 24 = 11, "11 am".
  EXPECT_NE(week(spans(-3600, -300, -240)).find(hour_text((hour + 20) % 24) + ": Ada"), std::string::npos);
  // The switch comes an hour after the call, so the first offset, five hours behind, still
  // applies: the same call is at (15 + 19) % 24 = 10, "10 am".
  EXPECT_NE(week(spans(+3600, -300, -240)).find(hour_text((hour + 19) % 24) + ": Ada"), std::string::npos);
  // Spans out of order, too many, or beyond any zone are not read: the answer is Eastern and says so.
  struct Bad {
    const char* what;
    Json offsets;
  };
  Json many = Json::array();
  // The spans are an hour apart, in order and with a valid offset, so their number, 17, is the one
  // thing wrong with the list.
  for (int i = 0; i < 17; i++) many.push_back({{"from", iso_in(-86400 + i * 3600)}, {"minutes", 0}});
  // Each entry breaks one rule: the second start is a minute before the first, there are too many,
  // 900 minutes is beyond any zone, a span has no start, or the value is not a list. None is
  // refused with an error; the reply falls back to Eastern time, as it does when no clock is
  // given.
  for (const Bad& bad : std::vector<Bad>{
           {"descending", Json::array({{{"from", iso_in(0)}, {"minutes", 0}}, {{"from", iso_in(-60)}, {"minutes", 60}}})},
           {"too many", many},
           {"beyond any zone", Json::array({{{"from", iso_in(0)}, {"minutes", 15 * 60}}})},
           {"no instant", Json::array({{{"minutes", 0}}})},
           {"not a list", Json("UTC")},
       })
    EXPECT_NE(week({{"offsets", bad.offsets}}).find(" ET"), std::string::npos) << bad.what;
}

// Starts the program by itself, because a refused seed leaves no server to talk to. The exit code
// is the answer.
TEST(CrmRoutes, AnUnknownSeedStopsTheProgram) {
  TempDir dir;
  pid_t pid = -1;
  std::vector<std::string> argv = {kStandin, "--port", "0", "--data", dir.path().string(), "--seed", "everything"};
  std::vector<char*> args;
  // The pointers lead into the strings of argv, so argv must be complete before this loop and stay
  // unchanged until the program has been started. Adding to it later could move the strings.
  for (auto& a : argv) args.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  // Returns an error number directly instead of setting errno, so 0 means the process was created.
  // It takes the path as given, without searching PATH.
  ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  int status = 0;
  // Waits until the program ends and collects its status. A program that accepted the seed and
  // went on serving would keep the test waiting here.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  // The code is meaningful only after a normal exit, which is why WIFEXITED is checked first; a
  // program killed by a signal has no exit code.
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
