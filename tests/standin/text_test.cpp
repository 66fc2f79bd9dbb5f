// Multi-byte text at the stand-in's limits, through the real program: a limit cuts before the
// character it would split, a row already stored with a split character is listed (with U+FFFD)
// and can be corrected, and text from request headers never turns an answer into a fault.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/standin_client.h"

namespace {
using Json = nlohmann::json;
using kiv::test::json_of;
using kiv::test::status_of;

const std::string kReplacement = "\xEF\xBF\xBD";

using Standin = kiv::test::StandinClient;

struct Straddle {
  const char* name;
  const char* character;  // 2, 3 or 4 bytes of UTF-8
  size_t before;          // ASCII bytes before it, counted back from the limit
  size_t kept;            // bytes the cut text keeps, counted back from the limit
};

// The character starts `before` bytes before the limit: it fits, or its bytes straddle the cut.
const Straddle kStraddles[] = {
    {"2-byte fits", "\xC3\xA9", 2, 0},          // é ends exactly at the limit
    {"2-byte split 1|1", "\xC3\xA9", 1, 1},
    {"3-byte fits", "\xE2\x82\xAC", 3, 0},      // €
    {"3-byte split 1|2", "\xE2\x82\xAC", 1, 1},
    {"3-byte split 2|1", "\xE2\x82\xAC", 2, 2},
    {"4-byte fits", "\xF0\x9F\x98\x80", 4, 0},  // 😀
    {"4-byte split 1|3", "\xF0\x9F\x98\x80", 1, 1},
    {"4-byte split 2|2", "\xF0\x9F\x98\x80", 2, 2},
    {"4-byte split 3|1", "\xF0\x9F\x98\x80", 3, 3},
};

// Text `limit - before` bytes of ASCII, then the character, then more text past the limit.
std::string text_at(size_t limit, const Straddle& s) { return std::string(limit - s.before, 'a') + s.character + "zzz"; }
std::string expected_at(size_t limit, const Straddle& s) {
  std::string t = text_at(limit, s);
  return t.substr(0, limit - s.kept);
}

TEST(StandinText, ContactFieldsAreCutOnCharacterBoundaries) {
  Standin s({"--set", "auth.new_role=setter"});
  ASSERT_GT(s.port(), 0);
  std::string token = s.member("dana@example.com");
  struct Field {
    const char* key;
    size_t limit;
  };
  const Field fields[] = {{"firstName", 200}, {"lastName", 200}, {"city", 200},   {"policy", 200},
                          {"product", 200},   {"money", 200},    {"helpedWith", 500}};
  for (const auto& f : fields) {
    for (const auto& st : kStraddles) {
      SCOPED_TRACE(std::string(f.key) + ", " + st.name);
      Json body = {{"firstName", "Ada"}};
      body[f.key] = text_at(f.limit, st);
      auto r = s.post("/api/clients/contacts", body, token);
      ASSERT_EQ(status_of(r), 201) << (r ? r->body.substr(0, 200) : "no answer");
      EXPECT_EQ(json_of(r)["client"].value(f.key, ""), expected_at(f.limit, st));
    }
  }
  // The book lists every one of them.
  auto book = s.get("/api/kiv/signals?view=setter", token);
  ASSERT_EQ(status_of(book), 200);
  EXPECT_EQ(book->body.find(kReplacement), std::string::npos);
}

TEST(StandinText, ImportedRowsAndBookingNotesAreCutOnCharacterBoundaries) {
  Standin s({"--set", "auth.new_role=setter"});
  ASSERT_GT(s.port(), 0);
  std::string token = s.member("dana@example.com");
  Json rows = Json::array();
  for (const auto& st : kStraddles) rows.push_back({{"firstName", text_at(200, st)}, {"lastName", st.name}});
  auto r = s.post("/api/clients/contacts/import", {{"rows", rows}}, token);
  ASSERT_EQ(status_of(r), 200);
  EXPECT_EQ(json_of(r)["imported"], rows.size());
  for (const auto& st : kStraddles) {
    SCOPED_TRACE(st.name);
    Json client = {{"firstName", "Ada"}, {"lastName", st.name}};
    auto b = s.post("/api/clients/kiv-booking", {{"client", client}, {"details", {{"notes", text_at(2000, st)}}}}, token);
    ASSERT_EQ(status_of(b), 200) << (b ? b->body.substr(0, 200) : "no answer");
  }
  auto book = s.get("/api/kiv/signals?view=setter", token);
  ASSERT_EQ(status_of(book), 200);
  Json j = json_of(book);
  for (const auto& st : kStraddles) {
    SCOPED_TRACE(st.name);
    bool imported = false, noted = false;
    for (auto& c : j["clients"])
      imported = imported || c.value("name", "") == expected_at(200, st) + " " + st.name;
    for (auto& d : j["deals"]) noted = noted || (d["note"].is_string() && d["note"] == expected_at(2000, st));
    EXPECT_TRUE(imported);
    EXPECT_TRUE(noted);
  }
}

// A row stored with a split character (by an older stand-in) no longer breaks the book: it is
// listed with U+FFFD in place of the broken bytes and can be corrected.
TEST(StandinText, AStoredBadRowIsListedAndCanBeRepaired) {
  Standin s({"--set", "auth.new_role=setter"});
  ASSERT_GT(s.port(), 0);
  Json session = s.sign_up("dana@example.com", "a long password", {{"full_name", "Dana Reyes"}});
  std::string token = session.value("access_token", "");
  std::string ws = session["user"].value("id", "");
  ASSERT_EQ(status_of(s.post("/api/crm-connect/workspace", Json::object(), token)), 201);
  auto made = s.post("/api/clients/contacts", {{"firstName", "Jose"}, {"lastName", "Ortega"}}, token);
  ASSERT_EQ(status_of(made), 201);
  std::string id = json_of(made)["client"].value("id", "");

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((s.data() / "auth.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE crm_clients SET first_name = ?1 WHERE id = ?2", -1, &st, nullptr), SQLITE_OK);
  const std::string broken = "Jos\xC3";  // "José" cut inside its last character
  sqlite3_bind_text(st, 1, broken.data(), static_cast<int>(broken.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, id.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);

  for (const char* path : {"/api/kiv/signals?view=setter", "/api/clients/signals"}) {
    SCOPED_TRACE(path);
    auto book = s.get(path, token);
    ASSERT_EQ(status_of(book), 200);
    bool shown = false;
    const Json listed = json_of(book);
    for (auto& c : listed["clients"]) shown = shown || c.value("name", "") == "Jos" + kReplacement + " Ortega";
    EXPECT_TRUE(shown);
  }
  EXPECT_EQ(status_of(s.get("/api/clients/kiv-profile?clientId=" + id, token)), 200);
  auto fixed = s.put("/api/clients/contacts/" + id, {{"firstName", "Jos\xC3\xA9"}, {"lastName", "Ortega"}}, token);
  ASSERT_EQ(status_of(fixed), 200);
  bool repaired = false;
  const Json after = json_of(s.get("/api/kiv/signals?view=setter", token));
  for (auto& c : after["clients"])
    repaired = repaired || c.value("name", "") == "Jos\xC3\xA9 Ortega";
  EXPECT_TRUE(repaired);
}

// Header text that is not UTF-8 (a client's User-Agent) is written back with U+FFFD; a fault's
// text never reaches a response header.
TEST(StandinText, HeaderTextThatIsNotUtf8IsAnsweredNotFailed) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  auto c = s.client();
  EXPECT_EQ(status_of(c.Get("/models/nothing-here", {{"User-Agent", "agent \xC3("}})), 404);
  auto r = c.Get("/models/_requests");
  ASSERT_EQ(status_of(r), 200);
  for (const auto& [name, value] : r->headers) EXPECT_EQ(name.find("EXCEPTION"), std::string::npos) << name;
  Json list = json_of(r);
  ASSERT_TRUE(list.is_array() && !list.empty());
  EXPECT_EQ(list.back().value("agent", ""), "agent " + kReplacement + "(");
}

}  // namespace
