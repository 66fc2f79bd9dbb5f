// The account area's tables in auth.sqlite3 (the file the CRM area shares):
//   users            id | email (unique) | password_hash (libsodium pwhash, NULL for identity
//                    sign-ins) | user_metadata (JSON object) | provider | created_at | updated_at |
//                    last_sign_in_at
//   identities       (provider, subject) -> user_id: a Google or Apple account's link to a user
//   sessions         id | user_id | created_at | not_after (no refresh after it)
//   refresh_tokens   token_hash (SHA-256 of the token) | session_id | revoked (a used token)
//   memberships      user_id | agency_name | status ("active") | role (setter, advisor, admin) |
//                    active_view. A workspace's id is its member's user id.
// Only auth/store.cpp writes them; other areas use auth/api.h.
#pragma once

namespace kiv::standin::auth {

inline constexpr const char* kSchema = R"sql(

    CREATE TABLE IF NOT EXISTS users (
      id TEXT PRIMARY KEY,
      email TEXT NOT NULL UNIQUE,
      password_hash TEXT,
      user_metadata TEXT NOT NULL DEFAULT '{}',
      provider TEXT NOT NULL,
      created_at TEXT NOT NULL,
      updated_at TEXT NOT NULL,
      last_sign_in_at TEXT
    );
    CREATE TABLE IF NOT EXISTS identities (
      provider TEXT NOT NULL,
      subject TEXT NOT NULL,
      user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      created_at TEXT NOT NULL,
      PRIMARY KEY (provider, subject)
    );
    CREATE TABLE IF NOT EXISTS sessions (
      id TEXT PRIMARY KEY,
      user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      created_at INTEGER NOT NULL,
      not_after INTEGER NOT NULL
    );
    CREATE TABLE IF NOT EXISTS refresh_tokens (
      token_hash TEXT PRIMARY KEY,
      session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
      revoked INTEGER NOT NULL DEFAULT 0
    );
    CREATE TABLE IF NOT EXISTS password_resets (
      token_hash TEXT PRIMARY KEY,
      user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      expires_at INTEGER NOT NULL,
      used INTEGER NOT NULL DEFAULT 0
    );
    CREATE TABLE IF NOT EXISTS memberships (
      user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
      agency_name TEXT NOT NULL,
      status TEXT NOT NULL,
      role TEXT NOT NULL,
      active_view TEXT
    );
)sql";

}  // namespace kiv::standin::auth
