// kiv-standin's note-taker endpoints, driven over HTTP on loopback through the real program.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/standin_client.h"
#include "tests/support/test_util.h"

namespace {
using Json = nlohmann::json;
using kiv::test::TempDir;

const std::string kKey = kiv::test::kStandinKey;

using Standin = kiv::test::StandinClient;
using kiv::test::json_of;
using kiv::test::status_of;

const std::string kBase = "/api/kiv/notetaker";

// A signed-in person talking to the note-taker endpoints.
struct Agent {
  // Held by reference, so the Standin must outlive the Agent. The tests declare the Standin first,
  // which makes it the last to be destroyed.
  Standin& s;
  std::string token;
  // Each Agent signs up afresh, so two agents on one Standin need different e-mail addresses to
  // stand for two logins.
  Agent(Standin& standin, const std::string& email) : s(standin) {
    token = s.sign_up(email)["access_token"].get<std::string>();
  }
  // `extra` is taken by value because the key and surface are written into it; a surface set by
  // the caller is overwritten with "mac". The key travels in both the body and the Idempotency-Key
  // header. The body is returned for refusals too, so a test can pass want = 409 and then look at
  // the reason.
  Json start(const std::string& key, Json extra = Json::object(), int want = 200) {
    extra["idempotency_key"] = key;
    extra["surface"] = "mac";
    auto r = s.post(kBase + "/start", extra, token, true, {{"Idempotency-Key", key}});
    EXPECT_EQ(status_of(r), want) << (r ? r->body : "no answer");
    return json_of(r);
  }
  // A client in the agent's CRM book (the workspace made on first use); gives the client's id.
  std::string client(const Json& fields) {
    // The workspace must exist before the first contact is added, and its creation is expected to
    // answer 201, so the flag keeps later calls from asking for it again.
    if (!has_workspace) {
      EXPECT_EQ(status_of(s.post("/api/crm-connect/workspace", Json::object(), token)), 201);
      has_workspace = true;
    }
    auto r = s.post("/api/clients/contacts", fields, token);
    EXPECT_EQ(status_of(r), 201) << (r ? r->body : "no answer");
    // A client without an id comes back as an empty string, which a caller has to check for before
    // using it in a request.
    return json_of(r)["client"].value("id", "");
  }
  bool has_workspace = false;
  // `tail` is the part after the call's id, and an empty one addresses the call itself. A null
  // body sends no content, while Json::object() sends "{}". An empty `key` still sends the
  // X-Notetaker-Key header, with an empty value.
  httplib::Result call(const std::string& method, const std::string& id, const std::string& tail,
                       const Json& body, const std::string& key) {
    httplib::Headers h = {{"Authorization", "Bearer " + token}, {"X-Notetaker-Key", key}};
    return s.raw(method, kBase + "/" + id + tail, body.is_null() ? std::string() : body.dump(), h);
  }
};

// The idempotency key identifies a call within one login. The same key again gives the same
// session, a new key gives a new session even while the first is active, and the same key under
// another login gives a separate one.
TEST(StandinNotetaker, StartingTwiceWithOneKeyOpensOneCall) {
  Standin s;
  // Without a usable port no request could succeed, so the test stops here with one clear failure.
  ASSERT_GT(s.port(), 0);
  Agent a(s, "ana@example.com");
  Json first = a.start("ios-key-00000001");
  ASSERT_TRUE(first["session_id"].is_string());
  EXPECT_EQ(first["state"], "active");
  EXPECT_EQ(first["follower"], false);
  EXPECT_EQ(first["notice_version"], "v1");
  EXPECT_EQ(first["heartbeat_ms"], 60000);
  EXPECT_EQ(first["draft_ms"], 30000);
  // Server coaching is off by default; the segment test turns it on with a setting and expects
  // true in this same field.
  EXPECT_EQ(first["coaching"]["server"], false);
  Json again = a.start("ios-key-00000001");
  EXPECT_EQ(again["session_id"], first["session_id"]);
  EXPECT_EQ(again["resumed"], true);
  Json other = a.start("ios-key-00000002");
  EXPECT_NE(other["session_id"], first["session_id"]);
  // Another person's start with the same key is their own call.
  Agent b(s, "ben@example.com");
  EXPECT_NE(b.start("ios-key-00000001")["session_id"], first["session_id"]);
}

// {"summary":"s","meta":{"a":{"a":...1...}}}: valid JSON, nested far past what any request needs.
std::string nested_body(int depth) {
  // Depth 2 gives {"summary":"s","meta":{"a":{"a":1}}}. The text is built by hand, so no JSON
  // library has to build or walk the deep value on the test's side.
  std::string body = R"({"summary":"s","meta":)";
  for (int i = 0; i < depth; ++i) body += R"({"a":)";
  // One closing brace for each nested level, and one more for the outer object opened on the first
  // line of the function.
  return body + "1" + std::string(depth, '}') + "}";
}

TEST(StandinNotetaker, RefusesBadRequestsWithAClearJsonError) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  Agent a(s, "ana@example.com");
  Agent b(s, "ben@example.com");
  std::string key = "ios-key-00000001";
  std::string id = a.start(key)["session_id"];
  std::string b_key = "ios-key-00000009";
  std::string b_id = b.start(b_key)["session_id"];
  auto auth = [&](const std::string& t) { return httplib::Headers{{"Authorization", "Bearer " + t}}; };
  auto with_key = [&](const std::string& t, const std::string& k) {
    return httplib::Headers{{"Authorization", "Bearer " + t}, {"X-Notetaker-Key", k}};
  };
  const std::string seg = kBase + "/" + id + "/segment";
  struct Case {
    const char* name;
    std::string method, path, body;
    httplib::Headers headers;
    int status;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"no token", "POST", kBase + "/start", R"({"idempotency_key":"ios-key-00000003"})", {}, 401, "not_signed_in"},
      {"forged token", "POST", kBase + "/start", R"({"idempotency_key":"ios-key-00000003"})", auth("a.b.c"), 401,
       "not_signed_in"},
      {"token on a call request", "GET", kBase + "/" + id, "", {}, 401, "not_signed_in"},
      {"body not JSON", "POST", kBase + "/start", "{nope", auth(a.token), 400, "bad_request"},
      {"body a list", "POST", kBase + "/start", "[]", auth(a.token), 400, "bad_request"},
      {"no key", "POST", kBase + "/start", R"({"surface":"mac"})", auth(a.token), 400, "bad_request"},
      {"key with a slash", "POST", kBase + "/start", R"({"idempotency_key":"ios/../../x"})", auth(a.token), 400,
       "bad_request"},
      {"unknown surface", "POST", kBase + "/start", R"({"idempotency_key":"ios-key-00000004","surface":"tv"})",
       auth(a.token), 400, "bad_request"},
      {"client id with quotes", "POST", kBase + "/start",
       R"({"idempotency_key":"ios-key-00000005","client_id":"x' OR 1=1 --"})", auth(a.token), 400, "bad_request"},
      {"unknown call", "GET", kBase + "/nts-000000000000000000000000", "", with_key(a.token, key), 404,
       "unknown_session"},
      {"not a call id", "GET", kBase + "/whatever", "", with_key(a.token, key), 404, "unknown_session"},
      {"someone else's call", "GET", kBase + "/" + b_id, "", with_key(a.token, b_key), 404, "unknown_session"},
      {"wrong call key", "GET", kBase + "/" + id, "", with_key(a.token, "ios-key-00000002"), 403, "wrong_key"},
      {"no call key", "GET", kBase + "/" + id, "", auth(a.token), 403, "wrong_key"},
      {"segment without text", "POST", seg, R"({"seq":1,"at_ms":0})", with_key(a.token, key), 400, "bad_request"},
      {"segment seq with a fraction", "POST", seg, R"({"seq":2.5,"text":"hi"})", with_key(a.token, key), 400,
       "bad_request"},
      {"segment seq as text", "POST", seg, R"({"seq":"3","text":"hi"})", with_key(a.token, key), 400, "bad_request"},
      {"segment seq zero", "POST", seg, R"({"seq":0,"text":"hi"})", with_key(a.token, key), 400, "bad_request"},
      {"segment text too long", "POST", seg, Json{{"seq", 1}, {"text", std::string(2001, 'a')}}.dump(),
       with_key(a.token, key), 413, "too_long"},
      {"draft with 21 facts", "POST", kBase + "/" + id + "/draft",
       Json{{"summary", "s"}, {"facts", Json(std::vector<Json>(21, Json{{"key", "k"}, {"value", "v"}}))}}.dump(),
       with_key(a.token, key), 413, "too_many"},
      {"draft with a long fact", "POST", kBase + "/" + id + "/draft",
       Json{{"summary", "s"}, {"facts", {{{"key", "k"}, {"value", std::string(201, 'v')}}}}}.dump(),
       with_key(a.token, key), 413, "too_long"},
      {"consent spoken as text", "POST", kBase + "/" + id + "/consent", R"({"spoken":"yes"})",
       with_key(a.token, key), 400, "bad_request"},
      {"body over 64 KiB", "POST", kBase + "/" + id + "/draft", Json{{"summary", std::string(70000, 'x')}}.dump(),
       with_key(a.token, key), 413, "too_large"},
      {"unknown view", "GET", kBase + "/sessions?view=all", "", auth(a.token), 400, "bad_request"},
      {"body nested 5,000 deep", "POST", kBase + "/" + id + "/draft", nested_body(5000), with_key(a.token, key), 400,
       "bad_request"},
  };
  for (const auto& c : cases) {
    auto r = s.raw(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(status_of(r), c.status) << c.name << ": " << (r ? r->body : "no answer");
    Json j = json_of(r);
    EXPECT_TRUE(j.is_object() && j["error"].is_string()) << c.name;
    EXPECT_EQ(j.value("code", ""), c.code) << c.name;
  }
  // Nothing the refused requests carried was stored.
  auto segs = json_of(a.call("GET", id, "/segments", nullptr, key));
  EXPECT_TRUE(segs["items"].empty());
  auto exact = a.call("POST", id, "/segment", {{"seq", 1}, {"text", std::string(2000, 'a')}}, key);
  EXPECT_EQ(status_of(exact), 200) << "2000 characters is the limit, not over it";
}

// A segment is identified by its number. The same number with the same text is a retry and answers
// 200, the same number with other text answers 409, and numbers may skip.
TEST(StandinNotetaker, StoresEachSegmentOnceAndRefusesAnotherTextForItsNumber) {
  Standin s({"--set", "notetaker.server_coach=on"});
  ASSERT_GT(s.port(), 0);
  Agent a(s, "ana@example.com");
  std::string key = "ios-key-00000001";
  Json start = a.start(key);
  EXPECT_EQ(start["coaching"]["server"], true);
  std::string id = start["session_id"];
  struct Case {
    const char* name;
    int64_t seq;
    std::string text;
    int status;
    Json prompt;
  };
  // The rows run in order against one call and build on each other: numbers 1, 2 and 4 are stored,
  // both retries add nothing, and the conflicting text for 2 is dropped. That leaves three
  // segments.
  const std::vector<Case> cases = {
      {"first", 1, "Hello there, thanks for taking the call.", 200, nullptr},
      {"names a pension: the server coaches", 2, "I have a small pension from the county.", 200,
       "Ask who helps them with that account today."},
      {"first again (a retry)", 1, "Hello there, thanks for taking the call.", 200, nullptr},
      {"second again (a retry)", 2, "I have a small pension from the county.", 200, nullptr},
      {"other text for a number already stored", 2, "Something else", 409, nullptr},
      {"a gap is fine", 4, "We are worried about taxes.", 200,
       "Ask what worries them most about it, then let them talk."},
  };
  for (const auto& c : cases) {
    // The time follows from the number, 4000 ms for segment 4, so a retried row sends an identical
    // body.
    auto r = a.call("POST", id, "/segment", {{"seq", c.seq}, {"text", c.text}, {"at_ms", 1000 * c.seq}}, key);
    EXPECT_EQ(status_of(r), c.status) << c.name << ": " << (r ? r->body : "");
    // A retry of segment 2 expects a null prompt although its first sending got one, so the same
    // advice is not given twice. Refusals carry no prompt to compare.
    if (c.status == 200) EXPECT_EQ(json_of(r)["prompt"], c.prompt) << c.name;
  }
  Json segs = json_of(a.call("GET", id, "/segments", nullptr, key))["items"];
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0]["seq"], 1);
  EXPECT_EQ(segs[1]["text"], "I have a small pension from the county.");
  EXPECT_EQ(segs[2]["seq"], 4);
  // This is the highest number stored and not a count: three segments are held, but the last one
  // is number 4.
  EXPECT_EQ(json_of(a.call("GET", id, "", nullptr, key))["last_seq"], 4);

  // Once the call has ended nothing more is added to it, and a retry of a stored one still answers.
  EXPECT_EQ(status_of(a.call("POST", id, "/end", {{"summary", "Talked."}}, key)), 200);
  // Number 5 is new, so the ended call refuses it. The retry of 4 that follows leaves out at_ms
  // and is still accepted, so a retry is recognised without the time matching.
  EXPECT_EQ(status_of(a.call("POST", id, "/segment", {{"seq", 5}, {"text", "late"}}, key)), 409);
  EXPECT_EQ(status_of(a.call("POST", id, "/segment", {{"seq", 4}, {"text", "We are worried about taxes."}}, key)), 200);
  EXPECT_EQ(status_of(a.call("POST", id, "/heartbeat", Json::object(), key)), 409);
  // The data file is its owner's alone.
  struct stat st {};
  ASSERT_EQ(stat((s.data() / "notetaker.sqlite3").c_str(), &st), 0);
  // The mask drops the file-type bits from st_mode and keeps the nine permission bits. 0600 means
  // read and write for the owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

// Ending follows the same retry rule as segments: an identical body is answered with stored =
// false, and a different one is a conflict. Discarding is refused as soon as the call holds a
// segment or a draft.
TEST(StandinNotetaker, EndingIsStoredOnceAndDiscardOnlyDropsAnEmptyCall) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  Agent a(s, "ana@example.com");
  std::string rosa = a.client({{"firstName", "Rosa"}, {"lastName", "Diaz"}, {"state", "FL"}});
  std::string key = "ios-key-00000001";
  std::string id = a.start(key, {{"client_id", rosa}})["session_id"];
  // The extra braces around the fact matter: they make `facts` a list holding one object, where
  // one pair fewer would make it a plain object.
  Json body = {{"summary", "Talked with Rosa."},
               {"notes", "- Accounts: Pension"},
               {"facts", {{{"key", "account_types"}, {"value", "Pension"}}}},
               {"client_id", rosa},
               {"outcome", "Held"}};
  auto first = a.call("POST", id, "/end", body, key);
  EXPECT_EQ(status_of(first), 200);
  EXPECT_EQ(json_of(first)["stored"], true);
  EXPECT_EQ(json_of(first)["note_saved"], true);
  auto again = a.call("POST", id, "/end", body, key);
  EXPECT_EQ(status_of(again), 200) << "the same end sent twice is answered, not stored twice";
  EXPECT_EQ(json_of(again)["stored"], false);
  // Changing one field of the copy is enough to make this a different ending, so the stored one
  // has to stand.
  Json other = body;
  other["summary"] = "Something else";
  EXPECT_EQ(status_of(a.call("POST", id, "/end", other, key)), 409);
  Json recent = json_of(s.get(kBase + "/sessions?view=default", a.token))["items"];
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["client_name"], "Rosa Diaz");
  EXPECT_EQ(recent[0]["outcome"], "Held");

  struct Case {
    const char* name;
    bool with_segment;
    bool with_draft;
    int status;
  };
  const std::vector<Case> cases = {
      {"fresh call", false, false, 200},
      {"call with a segment", true, false, 409},
      {"call with a draft", false, true, 409},
  };
  // Starting at 10 gives two-digit endings, so the keys run from ios-key-00000010 to
  // ios-key-00000012, keep the same length as the others and do not meet the key used above.
  int n = 10;
  for (const auto& c : cases) {
    std::string k = "ios-key-000000" + std::to_string(n++);
    std::string cid = a.start(k)["session_id"];
    if (c.with_segment) a.call("POST", cid, "/segment", {{"seq", 1}, {"text", "hi"}}, k);
    if (c.with_draft) a.call("POST", cid, "/draft", {{"summary", "so far"}}, k);
    // The summary is empty in all three rows, so what was sent before the end decides the answer.
    auto r = a.call("POST", cid, "/end", {{"summary", ""}, {"discard", true}}, k);
    EXPECT_EQ(status_of(r), c.status) << c.name << ": " << (r ? r->body : "");
  }
  // A client-less end is an unfiled note.
  std::string k = "ios-key-00000077";
  std::string uid = a.start(k)["session_id"];
  auto r = a.call("POST", uid, "/end", {{"summary", "Talked."}}, k);
  EXPECT_EQ(json_of(r)["note_saved"], false);
  Json unfiled = json_of(s.get(kBase + "/unfiled", a.token))["items"];
  // One item is expected: Rosa's call was filed under her, the fresh call was discarded, and the
  // two refused discards left their calls without an end.
  ASSERT_EQ(unfiled.size(), 1u);
  EXPECT_EQ(unfiled[0]["session_id"], uid);
}

// Ending a call with notes on a client files the note on the client's page, newest first with the
// call's date and length, and an outcome moves the client's open deal; the reply says what was saved.
TEST(StandinNotetaker, EndingFilesTheNoteOnTheClientAndTheOutcomeMovesTheDeal) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  Agent a(s, "ana@example.com");
  struct Case {
    const char* outcome;
    const char* deal_before;  // "" for a client without a deal
    const char* deal_after;
    bool outcome_saved;
  } cases[] = {
      {"Held", "new", "first_call_done", true},
      {"Held", "second_call", "second_call", true},  // further on: not moved back
      {"No-show", "appointment_set", "no_show", true},
      {"Rescheduled", "new", "reschedule", true},
      {"Signed", "first_call_done", "signed", true},
      {"Funded", "signed", "funded", true},
      {"Signed", "", "", false},                       // no open deal: the outcome stays in the note
      {"Signed", "lost", "lost", false},               // a closed deal is not reopened
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.outcome) + " on " + c.deal_before);
    std::string client = a.client({{"firstName", "Case"}, {"lastName", std::to_string(n)}, {"state", "TX"}});
    std::string deal;
    if (*c.deal_before) {
      auto booked = s.post("/api/clients/kiv-booking", {{"clientId", client}, {"slot", ""}}, a.token);
      ASSERT_EQ(status_of(booked), 200) << (booked ? booked->body : "no answer");
      deal = json_of(booked)["dealId"];
      Json stage = {{"action", "stage"}, {"dealId", deal}, {"stageKey", c.deal_before}};
      if (std::string(c.deal_before) == "lost") stage["lostReason"] = "other";
      ASSERT_EQ(status_of(s.post("/api/clients/kiv-profile", stage, a.token)), 200);
    }
    std::string key = "ios-outcome-" + std::to_string(1000000 + n++);
    std::string id = a.start(key, {{"client_id", client}})["session_id"];
    Json body = {{"summary", "Talked."}, {"notes", "Outcome noted."}, {"client_id", client}, {"outcome", c.outcome},
                 {"started_ms", int64_t{1767225600000}}, {"duration_ms", 754000}};
    auto r = a.call("POST", id, "/end", body, key);
    ASSERT_EQ(status_of(r), 200);
    EXPECT_EQ(json_of(r)["note_saved"], true);
    EXPECT_EQ(json_of(r)["outcome_saved"], c.outcome_saved);
    Json profile = json_of(s.get("/api/clients/kiv-profile?clientId=" + client, a.token));
    ASSERT_EQ(profile["notes"].size(), 1u);
    EXPECT_EQ(profile["notes"][0]["id"], id);
    EXPECT_EQ(profile["notes"][0]["at"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(profile["notes"][0]["durationMs"], 754000);
    EXPECT_EQ(profile["notes"][0]["summary"], "Talked.");
    EXPECT_EQ(profile["notes"][0]["text"], "Outcome noted.");
    EXPECT_EQ(profile["notes"][0]["outcome"], c.outcome);
    if (!deal.empty()) {
      std::string stage;
      for (auto& d : profile["deals"])
        if (d["id"] == deal) stage = d["stageKey"];
      EXPECT_EQ(stage, c.deal_after);
    }
  }

  // A second call on one client lists first; a client of another workspace takes no note.
  std::string rosa = a.client({{"firstName", "Rosa"}, {"lastName", "Diaz"}, {"state", "FL"}});
  for (int i = 0; i < 2; ++i) {
    std::string key = "ios-twice-" + std::to_string(1000000 + i);
    std::string id = a.start(key, {{"client_id", rosa}})["session_id"];
    Json body = {{"summary", "Call " + std::to_string(i)}, {"client_id", rosa}, {"started_ms", int64_t{1767225600000} + i * 86400000}};
    ASSERT_EQ(status_of(a.call("POST", id, "/end", body, key)), 200);
  }
  Json notes = json_of(s.get("/api/clients/kiv-profile?clientId=" + rosa, a.token))["notes"];
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["summary"], "Call 1");
  EXPECT_EQ(notes[1]["summary"], "Call 0");
  Agent b(s, "bo@example.com");
  b.client({{"firstName", "Bo"}, {"lastName", "Own"}});
  std::string key = "ios-other-00000001";
  std::string id = b.start(key)["session_id"];
  auto r = b.call("POST", id, "/end", {{"summary", "Not theirs."}, {"client_id", rosa}, {"outcome", "Signed"}}, key);
  ASSERT_EQ(status_of(r), 200);
  EXPECT_EQ(json_of(r)["note_saved"], false);
  EXPECT_EQ(json_of(r)["outcome_saved"], false);
  EXPECT_EQ(json_of(s.get("/api/clients/kiv-profile?clientId=" + rosa, a.token))["notes"].size(), 2u);
}

// An unfiled note is filed on a client by its owner (no call key): the note reaches the client's
// page and leaves the unfiled list; an open call or a note already on someone else is refused.
TEST(StandinNotetaker, AnUnfiledNoteIsFiledOnAClientByItsOwner) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  Agent a(s, "ana@example.com");
  std::string rosa = a.client({{"firstName", "Rosa"}, {"lastName", "Diaz"}, {"state", "FL"}});
  std::string tom = a.client({{"firstName", "Tom"}, {"lastName", "Hale"}, {"state", "TX"}});
  std::string key = "ios-unfiled-0000001";
  std::string id = a.start(key)["session_id"];
  auto file = [&](const std::string& sid, const std::string& client) {
    return a.call("POST", sid, "/file", {{"client_id", client}}, "");
  };
  EXPECT_EQ(status_of(file(id, rosa)), 409) << "a call still open is not filed";
  ASSERT_EQ(status_of(a.call("POST", id, "/end", {{"summary", "Talked about the IRA."}, {"notes", "- Accounts: IRA"}}, key)), 200);
  ASSERT_EQ(json_of(s.get(kBase + "/unfiled", a.token))["items"].size(), 1u);
  auto r = file(id, rosa);
  ASSERT_EQ(status_of(r), 200) << (r ? r->body : "no answer");
  EXPECT_EQ(json_of(r)["note_saved"], true);
  EXPECT_EQ(json_of(s.get(kBase + "/unfiled", a.token))["items"].size(), 0u);
  Json notes = json_of(s.get("/api/clients/kiv-profile?clientId=" + rosa, a.token))["notes"];
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["summary"], "Talked about the IRA.");
  EXPECT_EQ(status_of(file(id, rosa)), 200) << "filing again on the same client is answered";
  EXPECT_EQ(status_of(file(id, tom)), 409);
  EXPECT_EQ(status_of(file(id, "00000000-0000-4000-8000-000000000000")), 409);
  Agent b(s, "bo@example.com");
  EXPECT_NE(status_of(b.call("POST", id, "/file", {{"client_id", rosa}}, "")), 200) << "only the owner files it";
}

// The quiet limit is cut to 300 ms so the test can wait it out. Each sleep of 700 ms is more than
// twice that, which leaves room for a slow machine.
TEST(StandinNotetaker, ACallThatGoesQuietIsCutOffResumableArchivableAndRestorable) {
  Standin s({"--set", "notetaker.cut_off_ms=300"});
  ASSERT_GT(s.port(), 0);
  Agent a(s, "ana@example.com");
  std::string key = "ios-key-00000001";
  std::string id = a.start(key)["session_id"];
  EXPECT_EQ(json_of(a.call("GET", id, "", nullptr, key))["state"], "active");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Json st = json_of(a.call("GET", id, "", nullptr, key));
  EXPECT_EQ(st["state"], "interrupted");
  EXPECT_EQ(st["can_resume"], true);
  ASSERT_TRUE(st["cut_off_at"].is_string());
  ASSERT_TRUE(st["resume_until"].is_string());
  // This compares text, so it agrees with the order in time only while both stamps share one
  // sortable format.
  EXPECT_GT(st["resume_until"].get<std::string>(), st["cut_off_at"].get<std::string>());
  Json cut = json_of(s.get(kBase + "/sessions?view=cut_off", a.token))["items"];
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0]["session_id"], id);
  // A segment sent late is still taken (the call can be resumed), and resuming with the key
  // brings the same call back.
  EXPECT_EQ(status_of(a.call("POST", id, "/segment", {{"seq", 1}, {"text", "late line"}}, key)), 200);
  // Waits past the limit again, so that the start below resumes a quiet call even if the late
  // segment counted as a sign of life.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Json resumed = a.start(key);
  EXPECT_EQ(resumed["session_id"], id);
  EXPECT_EQ(resumed["state"], "active");
  // The line sent while the call was cut off is kept through the resume.
  EXPECT_EQ(resumed["last_seq"], 1);

  struct Step {
    const char* name;
    const char* path;
    int status;
    const char* view_holding_it;
  };
  // Resuming made the call active again, so it has to go quiet once more before the steps, which
  // begin from a cut-off call.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const std::vector<Step> steps = {
      {"restore what is not archived", "/restore", 409, "cut_off"},
      {"archive a cut-off call", "/archive", 200, "archived"},
      {"archive again", "/archive", 200, "archived"},
      {"restore it", "/restore", 200, "default"},
  };
  // The order of the steps matters, as each starts from the state the one before it left. A
  // refused restore must leave the call where it was, and archiving twice answers 200 both times.
  for (const auto& step : steps) {
    EXPECT_EQ(status_of(a.call("POST", id, step.path, Json::object(), key)), step.status) << step.name;
    // All three views are read after each step, so a call that shows up in two of them, or in
    // none, fails as well.
    for (const char* view : {"default", "cut_off", "archived"}) {
      Json items = json_of(s.get(std::string(kBase) + "/sessions?view=" + view, a.token))["items"];
      // The view is made a std::string first, because comparing two char pointers would compare
      // addresses and not the text.
      EXPECT_EQ(items.size(), std::string(view) == step.view_holding_it ? 1u : 0u) << step.name << " in " << view;
    }
  }
  // A restored call is ended: a start with its key cannot reopen it and says to add the rest.
  Json refused = a.start(key, Json::object(), 409);
  // The 409 was expected by start(), which still returns the body, so the reason can be read here.
  EXPECT_EQ(refused["kind"], "add-rest");
}

// The call's client comes from the CRM's book of the caller's workspace: its name, its state (which
// decides the recording notice) and a few key facts; anyone else's client is unknown.
TEST(StandinNotetaker, StartNamesTheClientFromTheWorkspacesBook) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  Agent a(s, "ana@example.com");
  Agent b(s, "ben@example.com");
  // The state goes in as "fl" and is expected back as "FL", so this client also covers the change
  // to capitals.
  std::string fl = a.client({{"firstName", "Rosa"}, {"lastName", "Diaz"}, {"state", "fl"}, {"policy", "Whole life"},
                             {"money", "401(k) from her last job"}});
  std::string tx = a.client({{"firstName", "Tom"}, {"lastName", "Hale"}, {"state", "TX"}});
  std::string none = a.client({{"firstName", "Ida"}, {"lastName", "Moss"}});
  std::string bens = b.client({{"firstName", "Bea"}, {"lastName", "Lund"}, {"state", "CA"}});
  // An empty id would turn a row below into a different test, so the test stops here if any client
  // was not made.
  ASSERT_FALSE(fl.empty() || tx.empty() || none.empty() || bens.empty());
  // The expected values are Json and not strings because an unknown client, or one without a
  // state, must come back as null.
  struct Case {
    std::string client;
    Json name;
    Json state;
    Json facts;
  };
  const std::vector<Case> cases = {
      {fl, "Rosa Diaz", "FL",
       Json::array({{{"label", "Policy"}, {"value", "Whole life"}}, {{"label", "Money"}, {"value", "401(k) from her last job"}}})},
      {tx, "Tom Hale", "TX", Json::array()},
      {none, "Ida Moss", nullptr, Json::array()},
      {bens, nullptr, nullptr, Json::array()},  // another workspace's client
      {"5a3e0000-0000-4000-8000-000000000002", nullptr, nullptr, Json::array()},
  };
  int n = 0;
  for (const auto& c : cases) {
    // This key uses n before the increment and the second key uses it after, but the leading digit
    // keeps them apart: the first row has ios-key-00000000 and ios-key-10000001. A shared key
    // would resume the earlier call instead of opening one without a client.
    std::string key = "ios-key-0000000" + std::to_string(n++);
    Json j = a.start(key, {{"client_id", c.client}});
    // The id is echoed back even for a client the caller cannot see; the null name is what marks
    // it as unknown.
    EXPECT_EQ(j["client"]["id"], c.client);
    EXPECT_EQ(j["client"]["name"], c.name) << c.client;
    EXPECT_EQ(j["client"]["state"], c.state) << c.client;
    // No facts means an empty list and not null, for known and unknown clients alike.
    EXPECT_EQ(j["client"]["key_facts"], c.facts) << c.client;
    // Attaching the client later reads the same book.
    std::string other_key = "ios-key-1000000" + std::to_string(n);
    std::string id = a.start(other_key)["session_id"];
    // The empty tail makes this a PATCH on the call itself, which was started without a client.
    Json attached = json_of(a.call("PATCH", id, "", {{"client_id", c.client}}, other_key));
    EXPECT_EQ(attached["client"]["name"], c.name) << c.client;
  }
  // The owner of the other book sees their own client; Ana's Florida client is unknown to them.
  EXPECT_EQ(b.start("ios-key-00000098", {{"client_id", bens}})["client"]["state"], "CA");
  EXPECT_EQ(b.start("ios-key-00000099", {{"client_id", fl}})["client"]["name"], nullptr);
  // The stand-in-only client list is gone: clients are made in the CRM.
  EXPECT_EQ(status_of(s.post(kBase + "/_clients", {{"clients", Json::array()}}, a.token)), 404);
}

TEST(StandinNotetaker, FiledNotesAreManagedByTheirOwnerWithoutTheKeyAndPresenceNamesTheOpenCall) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  Agent a(s, "ana@example.com");
  Agent b(s, "ben@example.com");
  std::string key = "ios-key-00000001";
  std::string id = a.start(key)["session_id"];
  Json presence = json_of(s.get(kBase + "/presence", a.token));
  EXPECT_EQ(presence["active"]["session_id"], id);
  EXPECT_EQ(presence["active"]["surface"], "mac");
  EXPECT_TRUE(json_of(s.get(kBase + "/presence", b.token))["active"].is_null());
  EXPECT_EQ(json_of(s.post(kBase + "/handoff", Json::object(), a.token))["session"]["session_id"], id);
  EXPECT_EQ(status_of(s.post(kBase + "/handoff", Json::object(), b.token)), 404);
  ASSERT_EQ(status_of(a.call("POST", id, "/end", {{"summary", "Talked."}}, key)), 200);
  EXPECT_TRUE(json_of(s.get(kBase + "/presence", a.token))["active"].is_null());

  struct Case {
    const char* name;
    Agent* who;
    const char* path;
    int status;
  };
  // Archive and restore come from the call notes of any of the owner's devices: no key needed,
  // but never another login.
  const std::vector<Case> cases = {
      {"another login archives", &b, "/archive", 404},
      {"the owner archives without the key", &a, "/archive", 200},
      {"another login restores", &b, "/restore", 404},
      {"the owner restores without the key", &a, "/restore", 200},
  };
  for (const auto& c : cases) {
    auto r = c.who->call("POST", id, c.path, Json::object(), "");
    EXPECT_EQ(status_of(r), c.status) << c.name << ": " << (r ? r->body : "");
  }
  // Live requests still need the key.
  EXPECT_EQ(status_of(a.call("GET", id, "", nullptr, "")), 403);
}

}  // namespace
