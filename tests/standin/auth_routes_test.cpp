// kiv-standin's accounts and sessions, driven over HTTP on loopback through the real program.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tests/support/standin_client.h"
#include "tests/support/test_util.h"

namespace {
using Json = nlohmann::json;
using kiv::test::TempDir;

// The built program itself, started directly by the tests that check how it starts or refuses to
// start; the other tests reach it through StandinClient.
const std::string kStandin = KIV_BINARY_DIR "/tools/standin/kiv-standin";
// Sent as the apikey header by the requests that go through a plain httplib client instead of
// StandinClient.
const std::string kKey = kiv::test::kStandinKey;

using Standin = kiv::test::StandinClient;
using kiv::test::json_of;
using kiv::test::status_of;

// Unpadded URL-safe base64, the form a JWT needs for its three parts. The input may hold any
// bytes, zero included, because its length is passed along.
std::string b64url(const std::string& s) {
  // The length libsodium gives counts the closing NUL: 32 input bytes need 44 characters here, 43
  // of them text.
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Cuts that NUL off. Left in, it would end up inside the token, between a part and the dot after
  // it.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// Builds a complete JWT so that a test can sign any claims with any key. The MAC covers the
// encoded header, the dot and the encoded claims exactly as they are sent, so changing a single
// character of either part breaks the signature.
std::string hs256(const std::string& key, const Json& claims) {
  std::string signing = b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(claims.dump());
  crypto_auth_hmacsha256_state st;
  // The init, update and final calls take a key of any length; libsodium's one-shot call wants
  // exactly 32 bytes, and the test keys are shorter.
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(signing.data()), signing.size());
  // The raw 32 bytes of the MAC are encoded, not their hex form, which gives a signature part of
  // 43 characters.
  std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char*>(mac.data()));
  return signing + "." + b64url(mac);
}

std::string sha256_hex(const std::string& s) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  // Two digits for each of the 32 bytes and one place for the NUL, 65 in all. The digits are lower
  // case, which matters because the result is compared as text.
  char hex[sizeof d * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

// Whole seconds since the Unix epoch, the unit of a JWT's exp claim.
int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(StandinAuth, SignsUpAndInWithEmailAndRefusesWrongPasswords) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  Json up = s.sign_up("  Dana@Example.COM ");
  EXPECT_EQ(up["user"]["email"], "dana@example.com");
  EXPECT_EQ(up["user"]["user_metadata"]["first_name"], "Dana");
  EXPECT_EQ(up["token_type"], "bearer");
  EXPECT_FALSE(up["user"]["identities"].empty());

  struct Case {
    const char* name;
    Json body;
    int status;
    const char* code;
  };
  // The three refusals expect one status, code and message, so an answer does not tell an unknown
  // address from a wrong password.
  const std::vector<Case> cases = {
      {"right password, other case", {{"email", "DANA@example.com"}, {"password", "a long password"}}, 200, ""},
      {"wrong password", {{"email", "dana@example.com"}, {"password", "a long passwordX"}}, 400, "invalid_credentials"},
      {"unknown email", {{"email", "nobody@example.com"}, {"password", "a long password"}}, 400, "invalid_credentials"},
      {"no password", {{"email", "dana@example.com"}}, 400, "invalid_credentials"},
  };
  for (const auto& c : cases) {
    auto r = s.post("/auth/v1/token?grant_type=password", c.body);
    EXPECT_EQ(status_of(r), c.status) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(json_of(r)["error_code"], c.code) << c.name;
      EXPECT_EQ(json_of(r)["msg"], "Invalid login credentials") << c.name;
    }
  }

  // The password differs from the first one on purpose: the address alone decides that the account
  // exists.
  auto again = s.post("/auth/v1/signup", {{"email", "dana@example.com"}, {"password", "another password"}});
  EXPECT_EQ(status_of(again), 422);
  EXPECT_EQ(json_of(again)["error_code"], "user_already_exists");
  // Seven characters, with an address not used before, so only the password can be the reason for
  // the refusal.
  auto weak = s.post("/auth/v1/signup", {{"email", "new@example.com"}, {"password", "1234567"}});
  EXPECT_EQ(status_of(weak), 422);
  EXPECT_EQ(json_of(weak)["error_code"], "weak_password");
  // The last argument leaves the API key out. Address and password are right, so the 401 comes
  // from the missing key alone.
  auto no_key = s.post("/auth/v1/token?grant_type=password",
                       {{"email", "dana@example.com"}, {"password", "a long password"}}, {}, false);
  EXPECT_EQ(status_of(no_key), 401);
}

TEST(StandinAuth, PasswordResetRefusesWhatItCannotTrust) {
  Standin s;
  s.sign_up("dana@example.com");
  struct Case {
    const char* name;
    const char* path;
    Json body;
    bool with_key;
    int status;
    const char* code;
  };
  // The last row has both a made-up token and a seven-character password. It expects 422 and not
  // 400, so the password's length is judged before the token.
  const std::vector<Case> cases = {
      // The same answer whether or not the account exists.
      {"a known email", "/auth/v1/recover", {{"email", "dana@example.com"}}, true, 200, ""},
      {"an unknown email", "/auth/v1/recover", {{"email", "nobody@example.com"}}, true, 200, ""},
      {"not an email", "/auth/v1/recover", {{"email", "dana"}}, true, 400, "validation_failed"},
      {"no key", "/auth/v1/recover", {{"email", "dana@example.com"}}, false, 401, ""},
      {"a made-up token", "/auth/v1/reset", {{"token", "made-up"}, {"password", "a long password"}}, true, 400, "reset_link_invalid"},
      {"no token", "/auth/v1/reset", {{"password", "a long password"}}, true, 400, "reset_link_invalid"},
      {"a short password", "/auth/v1/reset", {{"token", "made-up"}, {"password", "1234567"}}, true, 422, "weak_password"},
  };
  for (const auto& c : cases) {
    auto r = s.post(c.path, c.body, {}, c.with_key);
    EXPECT_EQ(status_of(r), c.status) << c.name;
    // An empty code means the row checks the status only.
    if (*c.code) EXPECT_EQ(json_of(r)["error_code"], c.code) << c.name;
  }
  // The old password still signs in: nothing above changed it.
  EXPECT_EQ(status_of(s.post("/auth/v1/token?grant_type=password", {{"email", "dana@example.com"}, {"password", "a long password"}})), 200);
}

// Two accounts share one password, and the database files are searched as raw bytes while the
// server is still running.
TEST(StandinAuth, StoresOnlySaltedPasswordHashes) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  s.sign_up("a@example.com", "same secret words");
  s.sign_up("b@example.com", "same secret words");
  std::string db;
  // With a write-ahead log, SQLite may hold fresh rows only in the -wal file until a checkpoint,
  // so the main file alone could lack both accounts.
  for (const char* f : {"auth.sqlite3", "auth.sqlite3-wal"}) db += kiv::test::read_file(s.data() / f);
  // This would also hold for files without any account in them; the count of two hashes below
  // rules that out.
  EXPECT_EQ(db.find("same secret words"), std::string::npos);
  // Two hashes of one password differ: each has its own salt. (Pages may be stored twice.)
  std::set<std::string> hashes;
  // Eighty characters reach past the algorithm's parameters, which are equal for both accounts,
  // into the salt and the hash. The set folds repeated copies of one hash into one entry, and at +
  // 1 moves the search beyond the match just found.
  for (size_t at = db.find("$argon2id$"); at != std::string::npos; at = db.find("$argon2id$", at + 1))
    hashes.insert(db.substr(at, 80));
  EXPECT_EQ(hashes.size(), 2u);
}

// Follows one session through expiry, a refresh and the replay of a used refresh token. The order
// matters: the replay ends the session, so what the new tokens can do has to be checked before it.
TEST(StandinAuth, AccessTokensExpireAndRefreshTokensRotate) {
  Standin s({"--set", "auth.access_ttl=1"});
  ASSERT_GT(s.port(), 0);
  Json up = s.sign_up("dana@example.com");
  std::string access = up["access_token"], refresh = up["refresh_token"];
  EXPECT_EQ(status_of(s.get("/auth/v1/user", access)), 200);
  // With a lifetime of one second, 2.1 seconds move a whole-second clock on by at least two. A
  // token issued at 10.9 with an exp of 11 is tried at 13.0, past its end however the limit itself
  // is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The two route families answer an expired token differently: 403 under /auth/v1, 401 under
  // /api.
  EXPECT_EQ(status_of(s.get("/auth/v1/user", access)), 403);
  EXPECT_EQ(status_of(s.get("/api/membership/self", access)), 401);

  // The refresh token outlives the access token, so an expired access token does not stop the
  // renewal.
  auto r = s.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh}});
  ASSERT_EQ(status_of(r), 200);
  std::string access2 = json_of(r)["access_token"], refresh2 = json_of(r)["refresh_token"];
  EXPECT_NE(refresh2, refresh);
  // The new access token also lives for one second only, so it has to be used right after the
  // refresh.
  EXPECT_EQ(status_of(s.get("/auth/v1/user", access2)), 200);

  // The used token coming back means it leaked: the whole session ends.
  auto reused = s.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh}});
  EXPECT_EQ(status_of(reused), 400);
  EXPECT_EQ(json_of(reused)["error_code"], "refresh_token_already_used");
  // refresh2 has not been used before, so it is refused because its session ended with the replay
  // and not for a reuse of its own.
  EXPECT_EQ(status_of(s.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh2}})), 400);
  EXPECT_EQ(status_of(s.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", "made-up"}})), 400);
}

// One account with two sessions, one from the sign-up and one from the sign-in. This lets the test
// tell a local sign-out, which ends one session, from a global one, which ends both.
TEST(StandinAuth, SignOutEndsTheSessionsAndForgedTokensAreRefused) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  Json one = s.sign_up("dana@example.com");
  auto two = json_of(s.post("/auth/v1/token?grant_type=password",
                            {{"email", "dana@example.com"}, {"password", "a long password"}}));
  std::string token = one["access_token"];

  // A token whose claims were changed no longer matches its signature.
  auto dot1 = token.find('.'), dot2 = token.rfind('.');
  // Keeps the header and the signature with their dots and swaps only the claims between them. The
  // exp lies an hour ahead, so expiry cannot be the reason for the refusal.
  std::string forged = token.substr(0, dot1 + 1) +
                       b64url(Json{{"sub", "someone-else"}, {"session_id", "x"}, {"exp", now_s() + 3600}}.dump()) +
                       token.substr(dot2);
  EXPECT_EQ(status_of(s.get("/api/membership/self", forged)), 401);
  EXPECT_EQ(status_of(s.get("/api/membership/self", "not-a-token")), 401);

  ASSERT_EQ(status_of(s.post("/auth/v1/logout?scope=local", Json::object(), token)), 204);
  EXPECT_EQ(status_of(s.get("/api/membership/self", token)), 401);
  // The other session must survive the local sign-out. The same token is refused after the global
  // one two lines on, so a valid signature alone is not enough: the session has to be alive too.
  EXPECT_EQ(status_of(s.get("/api/membership/self", two["access_token"])), 200);
  ASSERT_EQ(status_of(s.post("/auth/v1/logout?scope=global", Json::object(), two["access_token"])), 204);
  EXPECT_EQ(status_of(s.get("/api/membership/self", two["access_token"])), 401);
  // A global sign-out also ends the refresh token; otherwise the session could be brought back
  // with it.
  EXPECT_EQ(status_of(s.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", two["refresh_token"]}})), 400);
}

TEST(StandinAuth, UpdatesUserDataAndSetsUpTheWorkspaceOnce) {
  Standin s({"--set", "auth.new_role=admin"});
  ASSERT_GT(s.port(), 0);
  std::string token = s.sign_up("dana@example.com")["access_token"];
  // The data is merged into what is stored: full_name is added, and a null removes its key.
  // Comparing the whole object below proves that first_name is gone, not merely empty.
  auto user = json_of(s.put("/auth/v1/user", {{"data", {{"full_name", "Dana Reyes"}, {"first_name", nullptr}}}}, token));
  EXPECT_EQ(user["user_metadata"], Json({{"full_name", "Dana Reyes"}}));

  // An account without a workspace can ask for its membership and gets "none", but has no profile
  // yet, hence the 403.
  EXPECT_EQ(json_of(s.get("/api/membership/self", token))["status"], "none");
  EXPECT_EQ(status_of(s.get("/api/kiv/me", token)), 403);
  auto made = s.post("/api/crm-connect/workspace", {{"source", "app"}, {"first_name", "Dana"}}, token);
  EXPECT_EQ(status_of(made), 201);
  EXPECT_EQ(json_of(made)["created"], true);
  // Asking again is harmless: 200 with created false in place of 201 with true. This request
  // carries no first_name, and the agency name checked below is still the one with Dana in it.
  auto again = s.post("/api/crm-connect/workspace", {{"source", "app"}}, token);
  EXPECT_EQ(status_of(again), 200);
  EXPECT_EQ(json_of(again)["created"], false);
  EXPECT_EQ(json_of(s.get("/api/membership/self", token)),
            Json({{"agencyName", "Dana's workspace"}, {"status", "active"}}));
  auto me = json_of(s.get("/api/kiv/me", token));
  // The role comes from the auth.new_role setting the server was started with.
  EXPECT_EQ(me["role"], "admin");
  EXPECT_EQ(me["views"], Json({"setter", "advisor"}));
  EXPECT_EQ(me["name"], "Dana Reyes");
  EXPECT_EQ(me["active_view"], "setter");
  EXPECT_EQ(status_of(s.post("/api/kiv/me", {{"active_view", "advisor"}}, token)), 200);
  EXPECT_EQ(json_of(s.get("/api/kiv/me", token))["active_view"], "advisor");
  // "owner" is not among the views listed for this user, so it cannot be made the active one.
  EXPECT_EQ(status_of(s.post("/api/kiv/me", {{"active_view", "owner"}}, token)), 400);
  EXPECT_EQ(status_of(s.post("/api/crm-connect/workspace", {{"source", "app"}})), 401);
}

TEST(StandinAuth, TableReadsSeeOnlyTheMembersRows) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  std::string token = s.sign_up("dana@example.com")["access_token"];
  // The filter decodes to x' OR '1'='1, which would match every row if it were pasted into SQL
  // text. It has to be taken as a plain id that matches nothing.
  auto r = s.get("/rest/v1/prospects?select=*&id=eq.x%27%20OR%20%271%27%3D%271", token);
  EXPECT_EQ(status_of(r), 200);
  EXPECT_EQ(json_of(r), Json::array());
  // Reading prospects without any filter is refused outright, not answered with an empty list.
  EXPECT_EQ(status_of(s.get("/rest/v1/prospects?select=*", token)), 400);
  // meeting_at appears twice in the query, and the pair forms a half-open range: January 1 is in,
  // February 1 is out. A parser that allowed a name only once would lose one end of it.
  auto m = s.get(
      "/rest/v1/prospect_meetings?select=id&meeting_at=gte.2026-01-01&meeting_at=lt.2026-02-01&status=neq.cancelled"
      "&order=meeting_at.asc&limit=200",
      token);
  EXPECT_EQ(status_of(m), 200);
  EXPECT_EQ(json_of(m), Json::array());
  EXPECT_EQ(status_of(s.get("/rest/v1/prospect_meetings?select=id")), 401);
}

// The nonce takes two forms: the signed token holds its SHA-256 in hex, the request carries the
// raw value, and the server has to hash the one to compare it with the other.
TEST(StandinAuth, IdTokenSignInChecksSignatureExpiryAndNonce) {
  const std::string secret = "test-only id token key";
  const std::string raw_nonce = "raw-nonce-0123456789";
  // Valid claims by default; the keys in over replace those of the same name, so a case states
  // only what it changes.
  auto claims = [&](Json over = Json::object()) {
    Json c = {{"sub", "google-123"}, {"email", "Sam@Example.com"}, {"name", "Sam Lee"},
              {"nonce", sha256_hex(raw_nonce)}, {"exp", now_s() + 600}};
    c.update(over);
    return c;
  };
  auto body = [&](const std::string& token, const std::string& nonce) {
    return Json{{"provider", "google"}, {"id_token", token}, {"nonce", nonce}};
  };
  {
    // This server has no auth.id_token_secret, so the provider is off and even a token that is
    // good elsewhere gets 422.
    Standin off;
    ASSERT_GT(off.port(), 0);
    auto r = off.post("/auth/v1/token?grant_type=id_token", body(hs256(secret, claims()), raw_nonce));
    EXPECT_EQ(status_of(r), 422);
    EXPECT_EQ(json_of(r)["error_code"], "provider_disabled");
  }
  Standin s({"--set", "auth.id_token_secret=" + secret});
  ASSERT_GT(s.port(), 0);
  struct Case {
    const char* name;
    std::string token;
    std::string nonce;
    int status;
  };
  // The bad rows stand next to a good one built from the same parts. If that row failed too, the
  // refusals above it would prove nothing about the fault each of them names.
  const std::vector<Case> cases = {
      {"wrong key", hs256("another key", claims()), raw_nonce, 400},
      {"expired", hs256(secret, claims({{"exp", now_s() - 5}})), raw_nonce, 400},
      {"hashed nonce sent back", hs256(secret, claims()), sha256_hex(raw_nonce), 400},
      {"no nonce", hs256(secret, claims()), "", 400},
      {"not a token", "abc", raw_nonce, 400},
      {"good", hs256(secret, claims()), raw_nonce, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(s.post("/auth/v1/token?grant_type=id_token", body(c.token, c.nonce))), c.status) << c.name;
  // The good row has already signed this sub in, so this is a repeat sign-in. The address comes
  // back in lower case, and the name claim is stored as full_name.
  auto first = json_of(s.post("/auth/v1/token?grant_type=id_token", body(hs256(secret, claims()), raw_nonce)));
  EXPECT_EQ(first["user"]["email"], "sam@example.com");
  EXPECT_EQ(first["user"]["user_metadata"]["full_name"], "Sam Lee");
  EXPECT_EQ(first["user"]["app_metadata"]["provider"], "google");
  // Token and nonce are valid; only the provider's name differs, and that is enough for a 400.
  auto other = s.post("/auth/v1/token?grant_type=id_token",
                      Json{{"provider", "github"}, {"id_token", hs256(secret, claims())}, {"nonce", raw_nonce}});
  EXPECT_EQ(status_of(other), 400);
}

}  // namespace

// A data folder that someone else could have planted (another owner, or writable by others) is
// refused before anything is read from it; a fresh one is made private, and so are its files.
TEST(StandinHardening, DataFolderMustBeTheUsersOwn) {
  TempDir tmp;
  // prepare returns void because gtest's ASSERT macros need that in the function they stand in. A
  // failed one leaves only the lambda, not the test.
  struct Case { const char* name; std::function<void(const std::filesystem::path&)> prepare; const char* expect; };
  const Case cases[] = {
      {"another user's folder with a planted key",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directories(d);
         kiv::test::write_file(d / "auth-signing.key", std::string(32, 'k'));
         // The test runs as root (see the skip below), so any other owner id makes the folder
         // foreign to the server started from here.
         ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
         ASSERT_EQ(chown((d / "auth-signing.key").c_str(), 65534, 65534), 0);
       },
       "belongs to another user"},
      {"folder writable by others",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directories(d);
         // Set with chmod because the process's umask would take bits away from a mode given at
         // creation.
         ASSERT_EQ(chmod(d.c_str(), 0777), 0);
       },
       "can be written by other users"},
      {"a file, not a folder", [](const std::filesystem::path& d) { kiv::test::write_file(d, "x"); },
       "is not a directory"},
      {"a link to a folder",
       [&](const std::filesystem::path& d) {
         // The target is an ordinary folder of the same user. The refusal is therefore about the
         // link itself, which the server must look at without following it.
         std::filesystem::create_directories(tmp / "real");
         std::filesystem::create_directory_symlink(tmp / "real", d);
       },
       "is not a directory"},
  };
  // Without root all the cases are skipped, including those that do not change an owner.
  if (geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh path, data0, data1 and so on, so that no owner, mode or link is
    // carried over to the next.
    const auto dir = tmp / ("data" + std::to_string(n++));
    c.prepare(dir);
    // Port 0 lets the system pick a free one. The time limit matters when a folder is wrongly
    // accepted, because the server would then keep running.
    auto r = kiv::test::run_process({kStandin, "--port", "0", "--data", dir.string()}, "", std::chrono::seconds(20));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("listening"), std::string::npos);
  }
}

TEST(StandinHardening, DefaultDataFolderIsPrivateAndInTheUsersHome) {
  TempDir home;
  // XDG_DATA_HOME is emptied so that a value from the caller's environment cannot move the folder
  // out of the temporary home. The loop waits up to about ten seconds (100 times 0.1) for the
  // server to listen, then stops it and waits for its end before anything is inspected. The
  // command is wrapped in single quotes below, so it must not contain one itself.
  std::string cmd = "HOME=" + home.path().string() + " XDG_DATA_HOME= timeout 20 " + kStandin +
                    " --port 0 > " + (home / "out.txt").string() + " 2>&1 & pid=$!; "
                    "for i in $(seq 100); do grep -q listening " + (home / "out.txt").string() +
                    " && break; sleep 0.1; done; kill $pid; wait $pid";
  // Only a shell that could not be started counts here. The script ends with the status of a
  // killed process, so its exit code says nothing; the lstat below shows whether the server came
  // up, and prints its output if not.
  ASSERT_EQ(std::system(("bash -c '" + cmd + "'").c_str()) != -1, true);
  const auto dir = home / ".local/share/kiv-standin";
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0) << kiv::test::read_file(home / "out.txt");
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* f : {"auth.sqlite3", "auth-signing.key"}) {
    SCOPED_TRACE(f);
    ASSERT_EQ(lstat((dir / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Bodies are bounded (413), nesting is bounded (a clear 400), other host names are refused
// (DNS rebinding), and the process lives through all of it.
TEST(StandinHardening, HostileRequestsAreRefusedAndTheServerStaysUp) {
  signal(SIGPIPE, SIG_IGN);  // the server may close while the client still sends a refused body
  Standin s;
  ASSERT_GT(s.port(), 0);
  auto tok = s.sign_up("dana@example.com")["access_token"].get<std::string>();
  // A plain client, because the cases below need their own Host header, a streamed body and
  // requests without the usual headers.
  httplib::Client c("127.0.0.1", s.port());
  c.set_read_timeout(20);
  httplib::Headers key{{"apikey", kKey}};

  // Two MiB of spaces: the size alone must decide, before the body is parsed as JSON.
  auto r = c.Post("/auth/v1/signup", key, std::string(2u << 20, ' '), "application/json");
  EXPECT_EQ(status_of(r), 413);

  std::string deep = R"({"email":"deep@example.com","password":"a long password","data":)";
  // The braces balance: 100000 objects are closed, then the outer one, so this is well-formed JSON
  // and only its depth can be at fault. At six bytes a level it comes to about 600 kB, and the
  // answer has to be 400, not the 413 of an oversized body.
  for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(100000, '}') + "}";
  r = c.Post("/auth/v1/signup", key, deep, "application/json");
  EXPECT_EQ(status_of(r), 400);
  EXPECT_EQ(json_of(r).value("error_code", ""), "bad_json");
  // Shallow nesting is fine.
  r = s.put("/auth/v1/user", {{"data", {{"a", {{"b", {{"c", 1}}}}}}}}, tok);
  EXPECT_EQ(status_of(r), 200);

  struct HostCase { const char* host; int status; };
  const HostCase hosts[] = {{"evil.example", 421}, {"evil.example:80", 421}, {"127.0.0.1.evil.example", 421},
                            {"localhost.", 200},   {"LOCALHOST:1", 200},     {"[::1]:9", 200},
                            {"127.0.0.1", 200},    {"[::1]x", 421},          {"127.0.0.1:80x", 421}};
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.host);
    // A Host given here is sent in place of the one httplib would fill in. Key and token are
    // valid, so the status depends on the host alone.
    httplib::Headers with{{"apikey", kKey}, {"Authorization", "Bearer " + tok}, {"Host", h.host}};
    EXPECT_EQ(status_of(c.Get("/auth/v1/user", with)), h.status);
  }

  // A chunked body is refused before it is read, so it cannot grow without bound.
  r = c.Post("/auth/v1/signup", key,
             [](size_t offset, httplib::DataSink& sink) {
               std::string block(64 << 10, ' ');
               // offset counts the bytes handed over so far, so the body ends after 48 blocks of
               // 64 KiB, 3 MiB in all. No length is given up front, which is what makes httplib
               // send it in chunks.
               if (offset >= (3u << 20)) {
                 sink.done();
                 return true;
               }
               return sink.write(block.data(), block.size());
             },
             "application/json");
  // The server may close the connection while blocks are still on their way, and the client then
  // has no answer to read; that outcome is accepted besides 411.
  EXPECT_TRUE(status_of(r) == 411 || status_of(r) == -1) << status_of(r);

  // The model server's control route: a page's simple cross-origin POST cannot carry the header.
  EXPECT_EQ(status_of(c.Post("/models/_control?mode=error", "x", "text/plain")), 403);
  // With the header the same route obeys. Asking for normal mode leaves the model server in its
  // ordinary state.
  EXPECT_EQ(status_of(c.Post("/models/_control?mode=normal", {{"X-Kiv-Control", "1"}}, "", "text/plain")), 200);

  EXPECT_TRUE(s.alive());
  EXPECT_EQ(status_of(c.Get("/health")), 200);
}

// The sign-in session's lifetime is a setting, so its end is reachable: no refresh after it.
TEST(StandinHardening, SignInSessionsExpire) {
  Standin s({"--set", "auth.session_ttl=1"});
  ASSERT_GT(s.port(), 0);
  Json session = s.sign_up("dana@example.com");
  auto refresh = session["refresh_token"].get<std::string>();
  // Long enough for the one-second session to be over even when times are kept in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto r = s.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh}});
  EXPECT_EQ(status_of(r), 400);
  // The code differs from that of a reused token, so a client can tell a session that ran out from
  // a replay.
  EXPECT_EQ(json_of(r).value("error_code", ""), "session_expired");
  // Only the session's lifetime was shortened, yet its access token must be refused as well: it
  // may not outlive the session it belongs to.
  EXPECT_EQ(status_of(s.get("/auth/v1/user", session["access_token"].get<std::string>())), 403);
}
