/*
 * Opens the process's account store once and guards requests with it. A bearer token passes
 * through signed_in, which turns it into a user, and then member_of, which also demands an active
 * membership. api_key_ok answers a failure itself and returns false, while the other two throw
 * HttpError, so their callers need something that catches it.
 */
#include "tools/standin/auth/api.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "tools/standin/core/reply.h"

namespace kiv::standin::auth {

namespace {
// Values of 0 or -5 become 1. Text that stoll can't parse, or a number too large for it, gives the
// fallback.
int64_t seconds_setting(const Options& opt, const char* key, int64_t fallback) {
  try {
    int64_t v = std::stoll(opt.setting(key, std::to_string(fallback)));
    return v < 1 ? 1 : v;
  } catch (...) {
    return fallback;
  }
}
}  // namespace

Store& accounts(const Options& opt) {
  static std::once_flag once;
  static std::unique_ptr<Store> store;
  // The first call's options decide the paths and lifetimes; later calls get the same store
  // whatever they pass.
  std::call_once(once, [&] {
    StoreConfig cfg;
    cfg.db_path = opt.data_dir / "auth.sqlite3";
    cfg.secret_path = opt.data_dir / "auth-signing.key";
    cfg.access_ttl_s = seconds_setting(opt, "auth.access_ttl", 3600);
    cfg.session_ttl_s = seconds_setting(opt, "auth.session_ttl", cfg.session_ttl_s);
    try {
      store = std::make_unique<Store>(cfg);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kiv-standin: auth: %s\n", e.what());
      std::exit(1);
    }
  });
  return *store;
}

std::string publishable_key(const Options& opt) {
  return opt.setting("auth.publishable_key", "kiv-standin-publishable-key-000000000000000000");
}

bool api_key_ok(const std::string& key, const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("apikey") == key) return true;
  send_json(res, 401, {{"message", "Invalid API key"}, {"hint", "Double check your publishable key."}});
  return false;
}

User signed_in(Store& store, const httplib::Request& req) {
  auto token = bearer(req);
  auto user = token.empty() ? std::nullopt : store.user_for_token(token);
  if (!user) throw HttpError{401, "not_signed_in", "Please sign in again."};
  return *user;
}

Member member_of(Store& store, const httplib::Request& req) {
  User user = signed_in(store, req);
  auto m = store.membership(user.id);
  if (!m || m->status != "active") throw HttpError{403, "not_active", "This login is not active yet"};
  // Copied first, because user is moved from in the return below.
  std::string ws = user.id;
  return Member{std::move(user), std::move(ws), m->role};
}

}  // namespace kiv::standin::auth
