// What other areas may use of the account area: the process's one account store, and the
// bearer-token and role guards every signed-in endpoint starts with.
#pragma once

#include <string>

#include <httplib.h>

#include "tools/standin/auth/store.h"
#include "tools/standin/core/server.h"

namespace kiv::standin::auth {

// The account store of this process, opened from the data folder on first use (auth.sqlite3 and
// auth-signing.key; settings auth.access_ttl, auth.session_ttl). Prints the reason and exits 1
// when the files cannot be opened.
Store& accounts(const Options& opt);

// The key the page sends as "apikey" (setting auth.publishable_key, default the page's
// development key).
std::string publishable_key(const Options& opt);
// Whether the request carries that key; otherwise answers 401 {"message", "hint"} and gives false.
bool api_key_ok(const std::string& key, const httplib::Request& req, httplib::Response& res);

// A signed-in member of an active workspace.
struct Member {
  User user;
  std::string ws;    // the workspace's id (its member's user id)
  std::string role;  // "setter", "advisor" or "admin"
  bool sets() const { return role == "setter" || role == "admin"; }
  bool advises() const { return role == "advisor" || role == "admin"; }
};

// The user of the request's bearer token; otherwise throws HttpError 401 "not_signed_in"
// "Please sign in again.".
User signed_in(Store& store, const httplib::Request& req);
// The signed-in member of an active workspace; a login without one throws HttpError 403
// "not_active" "This login is not active yet".
Member member_of(Store& store, const httplib::Request& req);

}  // namespace kiv::standin::auth
