// The stand-in's account store: users with salted password hashes, sessions with expiring signed
// access tokens and rotating random refresh tokens, and workspace memberships. Its tables (see
// schema.h) live in auth.sqlite3, whose handle it shares with the CRM area; every statement is
// parameterised. Other areas reach it through api.h.
#pragma once

#include <sqlite3.h>

#include <memory>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/standin/core/ids.h"

namespace kiv::standin {
class Database;
}

namespace kiv::standin::auth {

using Json = nlohmann::json;

struct User {
  std::string id;
  std::string email;
  Json user_metadata = Json::object();
  std::string provider;  // "email", "google" or "apple"
  std::string created_at;
  std::string updated_at;
  std::string last_sign_in_at;
};

struct IssuedSession {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;
  int64_t expires_at = 0;
  User user;
};

struct Membership {
  std::string agency_name;
  std::string status;  // "active"
  std::string role;    // "setter", "advisor" or "admin"
  std::string active_view;
};

struct StoreConfig {
  std::filesystem::path db_path;
  std::filesystem::path secret_path;  // the token-signing key, made on first use
  int64_t access_ttl_s = 3600;
  int64_t session_ttl_s = 30 * 24 * 3600;
};

// Errors the routes turn into HTTP answers.
struct AuthError {
  int status;
  std::string code;
  std::string message;
};

class Store {
 public:
  explicit Store(StoreConfig cfg);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Creates an email account and signs it in. Fails with 422 user_already_exists or weak_password.
  IssuedSession sign_up(const std::string& email, const std::string& password, const Json& data);
  // Fails with 400 invalid_credentials for an unknown email or a wrong password alike.
  IssuedSession sign_in_password(const std::string& email, const std::string& password);
  // Signs in (creating the account on first use) the person an already verified ID token names.
  IssuedSession sign_in_identity(const std::string& provider, const std::string& subject,
                                 const std::string& email, const Json& data);
  // Rotates a refresh token: the old one stops working. Fails with 400 refresh_token_not_found.
  IssuedSession refresh(const std::string& refresh_token);

  // The user an access token belongs to, when its signature, expiry and session all hold.
  std::optional<User> user_for_token(const std::string& access_token);
  // Ends the token's session ("local") or every session of its user ("global").
  bool sign_out(const std::string& access_token, bool everywhere);
  // Merges `data` into the user's metadata (null values remove keys); returns the updated user.
  User update_user_data(const std::string& user_id, const Json& data);
  // A password reset: a single-use token good for 30 minutes (only its hash is kept), or nothing
  // for an email with no password account. Finishing sets the new password (at least 8
  // characters) and signs the account out everywhere; a used, unknown or late token fails.
  std::optional<std::string> start_password_reset(const std::string& email);
  void finish_password_reset(const std::string& token, const std::string& password);

  std::optional<Membership> membership(const std::string& user_id);
  // Creates the user's workspace when there is none; true when it was created now.
  bool ensure_workspace(const std::string& user_id, const std::string& agency_name, const std::string& role);

  // Records the view an admin works in; false for a view the member's role does not open.
  bool set_active_view(const std::string& user_id, const std::string& view);

  // The users of every active workspace (a workspace's id is its member's user id).
  std::vector<std::string> active_workspaces();

  static Json user_json(const User& u);
  static Json session_json(const IssuedSession& s);

 private:
  IssuedSession issue(const User& user, const std::string& session_id);
  std::string new_session(const std::string& user_id);
  std::string sign(const Json& claims) const;
  std::optional<Json> verify(const std::string& token) const;
  std::optional<User> find_user_by_id(const std::string& id);
  std::optional<User> find_user_by_email(const std::string& email);

  StoreConfig cfg_;
  std::shared_ptr<Database> database_;
  sqlite3* db_;
  std::mutex& mu_;
  std::vector<unsigned char> key_;
  std::string dummy_hash_;  // verified for unknown emails, so both answers take as long
};

// Small helpers shared with the routes.
std::string random_token(size_t bytes);  // base64url, no padding
std::string base64url(const std::string& bytes);
std::optional<std::string> base64url_decode(const std::string& text);
using kiv::standin::sha256_hex;
bool hmac_sha256_equal(const std::string& key, const std::string& message, const std::string& mac);
std::string hmac_sha256(const std::string& key, const std::string& message);
std::string now_iso();

}  // namespace kiv::standin::auth
