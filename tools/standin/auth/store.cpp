/*
 * Keeps accounts, sessions and memberships in SQLite and issues the tokens that stand for them.
 * Each way of signing in ends in new_session followed by issue, which signs a short-lived access
 * token and stores the hash of a refresh token; refresh calls issue again for the same session. An
 * access token counts only while its session row exists, so deleting that row signs the user out.
 * The find_user functions, new_session and issue take no lock, and their callers must hold mu_;
 * sign and verify use only the key.
 */
#include "tools/standin/auth/store.h"

#include "tools/standin/auth/schema.h"
#include "tools/standin/core/db.h"
#include "tools/standin/core/ids.h"
#include "tools/standin/core/json.h"

#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace kiv::standin::auth {

using kiv::standin::new_uuid;

namespace {

// Uses the system clock, not a steady one, because these times are saved in the database and in
// tokens and compared after a restart.
int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Stored text that doesn't parse to an object reads as {}, so a bad metadata value doesn't make
// the user unreadable.
Json parse_object(const std::string& text) {
  Json j = kiv::standin::parse_json(text);
  return j.is_object() ? j : Json::object();
}

// The indexes follow the column order of kUserColumns; a change to one needs the same change in
// the other.
User read_user(const Stmt& s) {
  User u;
  u.id = s.text(0);
  u.email = s.text(1);
  u.user_metadata = parse_object(s.text(2));
  u.provider = s.text(3);
  u.created_at = s.text(4);
  u.updated_at = s.text(5);
  u.last_sign_in_at = s.text(6);
  return u;
}

// COALESCE turns a last_sign_in_at that was never set into "", which user_json sends as null.
constexpr const char* kUserColumns =
    "id, email, user_metadata, provider, created_at, updated_at, COALESCE(last_sign_in_at, '')";

// Gives the 32-byte signing key, from the file if it holds at least that many bytes, otherwise
// freshly made and saved. A new key makes earlier access tokens fail their signature check, while
// refresh tokens go on working, because they are looked up in the database.
std::vector<unsigned char> load_or_make_key(const std::filesystem::path& path) {
  std::vector<unsigned char> key(32);
  ensure_private_file(path);
  std::ifstream in(path, std::ios::binary);
  if (in && in.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size())) &&
      in.gcount() == 32)
    return key;
  randombytes_buf(key.data(), key.size());
  // The key signs every access token: readable by the owner only, from the moment it exists.
  auto tmp = path;
  // The key is written to a side file, flushed and then renamed over the real path, so a crash
  // midway can't leave a half-written key under the real name.
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("can't write " + tmp.string());
  // A short write counts as a failure, since part of a key must not be renamed into place.
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  // fsync stands on the left of && so that it runs whatever the write gave.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) throw std::runtime_error("can't write " + tmp.string());
  std::filesystem::rename(tmp, path);
  return key;
}

}  // namespace

// Gives UTC in a fixed-width form, so comparing two values as text also orders them by time.
// gmtime_r fills a local struct, where gmtime would share one between threads.
std::string now_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string base64url(const std::string& bytes) {
  // The encoded length from libsodium includes the closing NUL: 3 bytes need 5 characters here,
  // and the resize below cuts the string back to the 4 that count.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// Decoding makes the text shorter, so a buffer of the input's size is enough. With no characters
// to ignore and no end pointer, libsodium refuses anything outside the URL-safe alphabet, "="
// padding included.
std::optional<std::string> base64url_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The argument counts random bytes, not characters: 32 bytes give a token of 43 characters.
std::string random_token(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base64url(raw);
}

// Uses the init, update and final calls because they take a key of any length. The one-shot
// function expects exactly 32 bytes, which the configured ID-token secret need not have.
std::string hmac_sha256(const std::string& key, const std::string& message) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char*>(mac.data()));
  return mac;
}

// sodium_memcmp takes the same time wherever the first difference lies. It reads want.size() bytes
// from both sides, so the length test must come first.
bool hmac_sha256_equal(const std::string& key, const std::string& message, const std::string& mac) {
  std::string want = hmac_sha256(key, message);
  return mac.size() == want.size() && sodium_memcmp(mac.data(), want.data(), want.size()) == 0;
}

// Members are initialised in the order of their declaration, so cfg_ must be declared before
// database_, and database_ before db_ and mu_, whatever order this list shows.
Store::Store(StoreConfig cfg)
    : cfg_(std::move(cfg)), database_(Database::open(cfg_.db_path)), db_(database_->handle()), mu_(database_->mutex()) {
  // Must run before the random and hashing calls below. A return of 1 means libsodium was already
  // started, so only a negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  key_ = load_or_make_key(cfg_.secret_path);
  // An unknown email is checked against this hash, so it takes as long as a wrong password.
  {
    char hash[crypto_pwhash_STRBYTES];
    const std::string dummy = random_token(16);
    // The two cost limits must match those in sign_up and finish_password_reset, or checking an
    // unknown email would take a different time from checking a real one.
    if (crypto_pwhash_str(hash, dummy.c_str(), dummy.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      throw std::runtime_error("can't prepare the password check");
    dummy_hash_ = hash;
  }
  std::lock_guard lock(mu_);
  // Each table is created with IF NOT EXISTS, so this can run at every start and keeps existing
  // data.
  database_->exec(kSchema);
}

Store::~Store() = default;

std::optional<User> Store::find_user_by_id(const std::string& id) {
  Stmt s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?1").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return read_user(s);
}

std::optional<User> Store::find_user_by_email(const std::string& email) {
  Stmt s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?1").c_str());
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  return read_user(s);
}

// Adds the session row and stamps the user's last sign-in; the caller holds mu_. not_after is set
// once here and refresh doesn't move it, so a session ends at that time however often it is used.
std::string Store::new_session(const std::string& user_id) {
  std::string id = new_uuid();
  int64_t now = now_s();
  Stmt s(db_, "INSERT INTO sessions (id, user_id, created_at, not_after) VALUES (?1, ?2, ?3, ?4)");
  s.bind(1, id).bind(2, user_id).bind(3, now).bind(4, now + cfg_.session_ttl_s).run();
  Stmt u(db_, "UPDATE users SET last_sign_in_at = ?1 WHERE id = ?2");
  u.bind(1, now_iso()).bind(2, user_id).run();
  return id;
}

// Builds the three-part form "head.body.mac", where the MAC covers the two encoded parts joined by
// their dot. verify reverses this with the same key.
std::string Store::sign(const Json& claims) const {
  std::string head = base64url(R"({"alg":"HS256","typ":"JWT"})");
  std::string body = base64url(claims.dump());
  std::string key(key_.begin(), key_.end());
  return head + "." + body + "." + base64url(hmac_sha256(key, head + "." + body));
}

std::optional<Json> Store::verify(const std::string& token) const {
  auto d1 = token.find('.');
  auto d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
  // Exactly two dots are accepted; a token with fewer or more is refused before any decoding.
  if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos) return std::nullopt;
  auto mac = base64url_decode(token.substr(d2 + 1));
  std::string key(key_.begin(), key_.end());
  // The signature is checked before the body is decoded, so only JSON signed with this key gets
  // parsed.
  if (!mac || !hmac_sha256_equal(key, token.substr(0, d2), *mac)) return std::nullopt;
  auto body = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  if (!body) return std::nullopt;
  Json claims = kiv::standin::parse_json(*body);
  // exp must be an integer, which is how issue writes it. A token whose exp equals the current
  // second is already expired.
  if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number_integer()) return std::nullopt;
  if (claims["exp"].get<int64_t>() <= now_s()) return std::nullopt;
  return claims;
}

// Makes a new token pair for an existing session; the caller holds mu_. With now at 1000 and a
// lifetime of 3600 the access token's exp is 4600. user_for_token and sign_out read "sub" and
// "session_id" back, so those two claims must stay.
IssuedSession Store::issue(const User& user, const std::string& session_id) {
  int64_t now = now_s();
  IssuedSession out;
  out.user = user;
  out.expires_in = cfg_.access_ttl_s;
  out.expires_at = now + cfg_.access_ttl_s;
  out.access_token = sign({{"aud", "authenticated"},
                           {"role", "authenticated"},
                           {"sub", user.id},
                           {"email", user.email},
                           {"session_id", session_id},
                           {"aal", "aal1"},
                           {"iat", now},
                           {"exp", out.expires_at},
                           {"jti", random_token(12)}});
  // The plain refresh token goes only into the result. The table keeps its hash, with revoked
  // starting at its default of 0.
  out.refresh_token = random_token(32);
  Stmt s(db_, "INSERT INTO refresh_tokens (token_hash, session_id) VALUES (?1, ?2)");
  s.bind(1, sha256_hex(out.refresh_token)).bind(2, session_id).run();
  return out;
}

IssuedSession Store::sign_up(const std::string& email, const std::string& password, const Json& data) {
  // size() counts bytes, so a password of four two-byte characters passes.
  if (password.size() < 8) throw AuthError{422, "weak_password", "Password should be at least 8 characters."};
  // Hashing is slow on purpose, so it runs outside the lock.
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw AuthError{500, "unexpected_failure", "Could not store the password."};
  std::lock_guard lock(mu_);
  User u;
  u.id = new_uuid();
  u.email = email;
  u.user_metadata = data.is_object() ? data : Json::object();
  u.provider = "email";
  u.created_at = u.updated_at = now_iso();
  Stmt s(db_,
         "INSERT INTO users (id, email, password_hash, user_metadata, provider, created_at, updated_at) "
         "VALUES (?1, ?2, ?3, ?4, 'email', ?5, ?5)");
  s.bind(1, u.id).bind(2, u.email).bind(3, std::string(hash)).bind(4, u.user_metadata.dump()).bind(5, u.created_at);
  // There is no lookup beforehand: the UNIQUE email column decides, so of two sign-ups with the
  // same address one insert fails and is reported as a duplicate.
  if (!s.run()) throw AuthError{422, "user_already_exists", "User already registered"};
  auto sid = new_session(u.id);
  // Read again because new_session has just set last_sign_in_at, which the local copy lacks.
  u = *find_user_by_id(u.id);
  return issue(u, sid);
}

// Takes the lock twice, once to read the hash and once to open the session. The slow verification
// runs in between without it, so other requests aren't held up.
IssuedSession Store::sign_in_password(const std::string& email, const std::string& password) {
  std::string hash;
  std::string user_id;
  {
    std::lock_guard lock(mu_);
    Stmt s(db_, "SELECT id, COALESCE(password_hash, '') FROM users WHERE email = ?1");
    s.bind(1, email);
    if (s.step()) {
      user_id = s.text(0);
      hash = s.text(1);
    }
  }
  const AuthError invalid{400, "invalid_credentials", "Invalid login credentials"};
  // Unknown emails (and accounts without a password) cost one verification too, so the answer's
  // timing does not tell which emails have accounts.
  const bool known = !hash.empty();
  const std::string& check = known ? hash : dummy_hash_;
  // The result is stored before known is tested. Folding the call into a condition after !known
  // would skip it for unknown emails and bring back the difference in timing.
  const bool matches = crypto_pwhash_str_verify(check.c_str(), password.c_str(), password.size()) == 0;
  if (!known || !matches) throw invalid;
  std::lock_guard lock(mu_);
  auto sid = new_session(user_id);
  // The user is read again under the second lock, since the row may have gone while the password
  // was being checked.
  auto u = find_user_by_id(user_id);
  if (!u) throw invalid;
  return issue(*u, sid);
}

IssuedSession Store::sign_in_identity(const std::string& provider, const std::string& subject,
                                      const std::string& email, const Json& data) {
  std::lock_guard lock(mu_);
  std::string user_id;
  {
    // The provider's subject is looked up before the email, so somebody whose email changes there
    // still reaches the same user.
    Stmt s(db_, "SELECT user_id FROM identities WHERE provider = ?1 AND subject = ?2");
    s.bind(1, provider).bind(2, subject);
    if (s.step()) user_id = s.text(0);
  }
  // Reached on the first sign-in with this provider and subject. It settles on a user row and then
  // adds the link row, so the lookup above succeeds next time. The link comes second because its
  // user_id refers to users.
  if (user_id.empty()) {
    if (auto existing = find_user_by_email(email)) {
      user_id = existing->id;
    } else {
      user_id = new_uuid();
      std::string now = now_iso();
      // password_hash is left NULL, so sign_in_password treats this account like an unknown one
      // and start_password_reset gives no token for it.
      Stmt s(db_,
             "INSERT INTO users (id, email, user_metadata, provider, created_at, updated_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
      s.bind(1, user_id).bind(2, email).bind(3, (data.is_object() ? data : Json::object()).dump()).bind(4, provider)
          .bind(5, now);
      if (!s.run()) throw AuthError{422, "user_already_exists", "User already registered"};
    }
    Stmt link(db_, "INSERT INTO identities (provider, subject, user_id, created_at) VALUES (?1, ?2, ?3, ?4)");
    link.bind(1, provider).bind(2, subject).bind(3, user_id).bind(4, now_iso()).run();
  }
  auto sid = new_session(user_id);
  return issue(*find_user_by_id(user_id), sid);
}

// Trades a refresh token for a new pair and marks the old one used. The lock covers the whole
// exchange, so two requests with the same token can't both find it unused.
IssuedSession Store::refresh(const std::string& refresh_token) {
  std::lock_guard lock(mu_);
  const AuthError missing{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
  std::string hash = sha256_hex(refresh_token);
  std::string session_id, user_id;
  int64_t revoked = 1, not_after = 0;
  {
    // The JOIN needs the session row, so after a sign-out its refresh tokens are reported as not
    // found.
    Stmt s(db_,
           "SELECT r.session_id, r.revoked, s.user_id, s.not_after FROM refresh_tokens r "
           "JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?1");
    s.bind(1, hash);
    if (!s.step()) throw missing;
    session_id = s.text(0);
    revoked = s.integer(1);
    user_id = s.text(2);
    not_after = s.integer(3);
  }
  // Tested before revoked, so a used token from an expired session gets "session_expired" and
  // deletes nothing.
  if (not_after <= now_s()) throw AuthError{400, "session_expired", "Session Expired"};
  if (revoked) {
    // A used refresh token coming back means it leaked: end the whole session.
    Stmt d(db_, "DELETE FROM sessions WHERE id = ?1");
    // With the session row gone, its other refresh tokens and its access tokens stop working too.
    d.bind(1, session_id).run();
    throw AuthError{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"};
  }
  Stmt r(db_, "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?1");
  r.bind(1, hash).run();
  auto u = find_user_by_id(user_id);
  if (!u) throw missing;
  // The session id is kept, so the new pair is still bound by the original not_after.
  return issue(*u, session_id);
}

std::optional<User> Store::user_for_token(const std::string& access_token) {
  auto claims = verify(access_token);
  // On a missing key, operator[] adds a null to this local copy; the is_string tests then refuse
  // it.
  if (!claims || !(*claims)["session_id"].is_string() || !(*claims)["sub"].is_string()) return std::nullopt;
  std::lock_guard lock(mu_);
  // A valid signature isn't enough: the session must still exist, belong to the same user and not
  // be past not_after. This is what makes a sign-out take effect before the access token expires.
  Stmt s(db_, "SELECT 1 FROM sessions WHERE id = ?1 AND user_id = ?2 AND not_after > ?3");
  s.bind(1, (*claims)["session_id"].get<std::string>()).bind(2, (*claims)["sub"].get<std::string>()).bind(3, now_s());
  if (!s.step()) return std::nullopt;
  return find_user_by_id((*claims)["sub"].get<std::string>());
}

// False means that the token itself didn't verify. If the session was already gone the DELETE
// matches nothing and the answer is still true, so signing out twice does no harm.
bool Store::sign_out(const std::string& access_token, bool everywhere) {
  auto claims = verify(access_token);
  if (!claims || !(*claims)["session_id"].is_string() || !(*claims)["sub"].is_string()) return false;
  std::lock_guard lock(mu_);
  if (everywhere) {
    Stmt s(db_, "DELETE FROM sessions WHERE user_id = ?1");
    s.bind(1, (*claims)["sub"].get<std::string>()).run();
  } else {
    Stmt s(db_, "DELETE FROM sessions WHERE id = ?1");
    s.bind(1, (*claims)["session_id"].get<std::string>()).run();
  }
  return true;
}

// Merges at the top level and replaces nested values whole; a null removes its key. {"a":1,"b":2}
// with {"b":null,"c":3} gives {"a":1,"c":3}. The lock spans the read and the write, so one of two
// parallel updates can't overwrite the other's keys.
User Store::update_user_data(const std::string& user_id, const Json& data) {
  std::lock_guard lock(mu_);
  auto u = find_user_by_id(user_id);
  if (!u) throw AuthError{404, "user_not_found", "User not found"};
  if (data.is_object()) {
    for (auto& [k, v] : data.items()) {
      if (v.is_null())
        u->user_metadata.erase(k);
      else
        u->user_metadata[k] = v;
    }
  }
  Stmt s(db_, "UPDATE users SET user_metadata = ?1, updated_at = ?2 WHERE id = ?3");
  s.bind(1, u->user_metadata.dump()).bind(2, now_iso()).bind(3, user_id).run();
  return *find_user_by_id(user_id);
}

// An active_view that was never chosen comes back as "", which /api/kiv/me replaces with the first
// allowed view.
std::optional<Membership> Store::membership(const std::string& user_id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT agency_name, status, role, COALESCE(active_view, '') FROM memberships WHERE user_id = ?1");
  s.bind(1, user_id);
  if (!s.step()) return std::nullopt;
  return Membership{s.text(0), s.text(1), s.text(2), s.text(3)};
}

bool Store::ensure_workspace(const std::string& user_id, const std::string& agency_name, const std::string& role) {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "INSERT INTO memberships (user_id, agency_name, status, role) VALUES (?1, ?2, 'active', ?3) "
         "ON CONFLICT(user_id) DO NOTHING");
  s.bind(1, user_id).bind(2, agency_name).bind(3, role).run();
  // The change count is 0 when the conflict rule skipped the insert. It belongs to the connection,
  // so it must be read before the lock is released.
  return sqlite3_changes(db_) > 0;
}

// The WHERE clause holds the permission rule, so check and write are one step. An advisor asking
// for "setter" matches no row and gets false. Choosing the current view again still counts as a
// change and gives true.
bool Store::set_active_view(const std::string& user_id, const std::string& view) {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "UPDATE memberships SET active_view = ?2 WHERE user_id = ?1 AND status = 'active' "
         "AND (role = ?2 OR (role = 'admin' AND ?2 IN ('setter', 'advisor')))");
  s.bind(1, user_id).bind(2, view).run();
  return sqlite3_changes(db_) > 0;
}

std::vector<std::string> Store::active_workspaces() {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT user_id FROM memberships WHERE status = 'active'");
  std::vector<std::string> out;
  while (s.step()) out.push_back(s.text(0));
  return out;
}

// The identity entry is built from the user row, not from the identities table, so it shows the
// provider the account was created with. The confirmation times are the creation time, as accounts
// have no separate confirmation step.
Json Store::user_json(const User& u) {
  Json identity = {{"id", u.id},
                   {"user_id", u.id},
                   {"provider", u.provider},
                   {"identity_data", {{"sub", u.id}, {"email", u.email}}},
                   {"created_at", u.created_at},
                   {"updated_at", u.updated_at}};
  return Json{{"id", u.id},
              {"aud", "authenticated"},
              {"role", "authenticated"},
              {"email", u.email},
              {"phone", ""},
              {"email_confirmed_at", u.created_at},
              {"confirmed_at", u.created_at},
              {"last_sign_in_at", u.last_sign_in_at.empty() ? Json(nullptr) : Json(u.last_sign_in_at)},
              {"app_metadata", {{"provider", u.provider}, {"providers", Json::array({u.provider})}}},
              {"user_metadata", u.user_metadata},
              {"identities", Json::array({identity})},
              {"created_at", u.created_at},
              {"updated_at", u.updated_at},
              {"is_anonymous", false}};
}

Json Store::session_json(const IssuedSession& s) {
  return Json{{"access_token", s.access_token}, {"token_type", "bearer"},        {"expires_in", s.expires_in},
              {"expires_at", s.expires_at},     {"refresh_token", s.refresh_token}, {"user", user_json(s.user)}};
}

std::optional<std::string> Store::start_password_reset(const std::string& email) {
  std::lock_guard lock(mu_);
  // Accounts without a password give nullopt just like unknown emails, so the caller can't tell
  // the two apart.
  Stmt s(db_, "SELECT id FROM users WHERE email = ?1 AND password_hash IS NOT NULL");
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  std::string token = random_token(32);
  Stmt r(db_, "INSERT INTO password_resets (token_hash, user_id, expires_at) VALUES (?1, ?2, ?3)");
  // The link works for 30 * 60 = 1800 seconds. Only the token's hash is saved, so the table alone
  // doesn't yield a usable link.
  r.bind(1, sha256_hex(token)).bind(2, s.text(0)).bind(3, static_cast<int64_t>(std::time(nullptr)) + 30 * 60).run();
  return token;
}

void Store::finish_password_reset(const std::string& token, const std::string& password) {
  if (password.size() < 8) throw AuthError{422, "weak_password", "Use a password of at least 8 characters."};
  char hash[crypto_pwhash_STRBYTES];
  // Hashed before the lock is taken, for the same reason as in sign_up. The cost is paid even if
  // the token then proves invalid.
  if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing failed");
  std::lock_guard lock(mu_);
  // Using up the token, changing the password and ending the sessions belong together; a throw on
  // the way leaves before commit() is reached.
  Tx tx(db_);
  // One statement both tests the token and marks it used, so it can't be spent twice. RETURNING
  // gives the owner's id without a second lookup.
  Stmt u(db_, "UPDATE password_resets SET used = 1 WHERE token_hash = ?1 AND used = 0 AND expires_at > ?2 "
              "RETURNING user_id");
  u.bind(1, sha256_hex(token)).bind(2, static_cast<int64_t>(std::time(nullptr)));
  if (!u.step()) throw AuthError{400, "reset_link_invalid", "This reset link has expired or was used. Ask for a new one."};
  // The id is copied out before reset(), which discards the row. The reset finishes the UPDATE,
  // since SQLite won't commit while a writing statement is still open.
  std::string user = u.text(0);
  u.reset();
  Stmt p(db_, "UPDATE users SET password_hash = ?1, updated_at = ?2 WHERE id = ?3");
  p.bind(1, std::string(hash)).bind(2, now_iso()).bind(3, user).run();
  // A new password ends every session the old one opened.
  Stmt d(db_, "DELETE FROM sessions WHERE user_id = ?1");
  d.bind(1, user).run();
  tx.commit();
}

}  // namespace kiv::standin::auth
