// The hosted backend's authentication endpoints that the page's client calls, and the
// application server's membership, workspace-profile and workspace set-up endpoints, so that a
// person can sign up and sign in on this machine without the hosted services.
//
// Settings (--set key=value):
//   auth.publishable_key   the key the page sends as "apikey" (default: the page's development key)
//   auth.access_ttl        access-token lifetime in seconds (default 3600)
//   auth.session_ttl       sign-in session lifetime in seconds: no refresh after it (default 30 days)
//   auth.id_token_secret   HS256 key that ID tokens must be signed with; ID-token sign-in is off
//                          without it, since the stand-in cannot check Google's or Apple's signatures
//   auth.new_role          role of workspaces made by set-up: setter (default), advisor or admin
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>

#include "tools/standin/auth/api.h"
#include "tools/standin/core/reply.h"
#include "tools/standin/core/server.h"

namespace {

using kiv::standin::bearer;
using kiv::standin::Options;
using kiv::standin::send_json;
using namespace kiv::standin::auth;

// The status goes out twice, as the HTTP status and as "code" in the body. The reset page shows
// the "msg" field to the user.
void send_auth_error(httplib::Response& res, const AuthError& e) {
  send_json(res, e.status, {{"code", e.status}, {"error_code", e.code}, {"msg", e.message}});
}

// The request body as an object: an empty body is {}, and so is a body that is not an object.
// Text that is not JSON, or nested deeper than the core allows, is answered 400 here (nullopt).
std::optional<Json> body_json(const httplib::Request& req, httplib::Response& res) {
  // find_first_not_of gives npos for an empty body and for one made only of whitespace, so both
  // count as {}.
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  Json j = kiv::standin::parse_json(req.body);
  // A parse failure comes back as a discarded value, not as an exception. Callers must return at
  // once on nullopt, since the answer is already written.
  if (j.is_discarded()) {
    send_json(res, 400, {{"code", 400}, {"error_code", "bad_json"},
                         {"msg", "The request body is not JSON or is nested too deeply."}});
    return std::nullopt;
  }
  // A body such as [1] turns into {}, so the handlers find their fields missing and give their
  // usual validation answers.
  return j.is_object() ? j : Json::object();
}

// A missing key, a null and a value of another type all give "", so callers have a single case to
// test. It also means a number sent as a password is treated as an empty password.
std::string text_field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower_trimmed(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  // For text that is all whitespace b is npos, and substr(npos) would throw, hence the separate
  // case. Otherwise the length is inclusive of both ends: b = 2 and e = 4 keep 3 characters.
  s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  // The cast to unsigned char is needed because tolower has undefined behaviour for negative
  // values, which bytes above 0x7F can be in a plain char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool plausible_email(const std::string& e) {
  static const std::regex re(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return e.size() <= 320 && std::regex_match(e, re);
}

// Checks an HS256 ID token against the configured key; gives its claims.
std::optional<Json> verify_id_token(const std::string& token, const std::string& secret) {
  auto d1 = token.find('.');
  // Without a first dot the second search is skipped, because npos + 1 wraps to 0 and would start
  // again at the beginning.
  auto d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
  if (secret.empty() || d2 == std::string::npos) return std::nullopt;
  auto head = base64url_decode(token.substr(0, d1));
  // For "aaa.bb.c", d1 is 3 and d2 is 6, so the body is 2 characters from position 4 and the MAC
  // starts at 7. A third dot would fall into the MAC part, where base64url_decode refuses it.
  auto body = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  auto mac = base64url_decode(token.substr(d2 + 1));
  if (!head || !body || !mac) return std::nullopt;
  Json h = kiv::standin::parse_json(*head);
  // The algorithm is fixed here and not taken from the token, so a header naming another one, or
  // none, ends the check.
  if (!h.is_object() || text_field(h, "alg") != "HS256") return std::nullopt;
  // The MAC covers the encoded "head.body" text exactly as received, not the decoded JSON. The
  // claims are parsed only after it matches.
  if (!hmac_sha256_equal(secret, token.substr(0, d2), *mac)) return std::nullopt;
  Json claims = kiv::standin::parse_json(*body);
  if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number()) return std::nullopt;
  // The token is already expired in the second that equals exp. Comparing as double also allows an
  // exp with a fraction.
  if (claims["exp"].get<double>() <= static_cast<double>(std::time(nullptr))) return std::nullopt;
  return claims;
}

// What the route handlers share: the settings, read once at registration, and a pointer to the
// store. The pointer owns nothing, because accounts() keeps the store in a static for the life of
// the process.
struct Auth {
  Store* store;
  std::string publishable_key;
  std::string id_token_secret;
  std::string new_role;

  bool api_key_ok(const httplib::Request& req, httplib::Response& res) const {
    // The full namespace is needed, since the member function's own name hides the free function
    // inside this struct.
    return kiv::standin::auth::api_key_ok(publishable_key, req, res);
  }

  // The signed-in user of a request, or an answer already sent.
  std::optional<User> user_of(const httplib::Request& req, httplib::Response& res) const {
    try {
      return signed_in(*store, req);
    } catch (const kiv::standin::HttpError& e) {
      kiv::standin::send_error(res, e);
      return std::nullopt;
    }
  }
};

// Takes the reset token from the URL fragment, which browsers don't send to the server, and posts
// it with the new password to /auth/v1/reset. Its script sends no "apikey" header, so that route
// must keep working without one. The length check only saves a round trip; finish_password_reset
// applies its own. On failure it shows "msg" first, the field that send_auth_error fills.
constexpr const char* kResetPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Set a new password</title>
<style>body{font:16px system-ui,sans-serif;max-width:420px;margin:60px auto;padding:0 20px}
label{display:flex;flex-direction:column;gap:4px;margin:12px 0}input{font:inherit;padding:10px}
button{font:inherit;padding:10px 16px}</style></head><body>
<h1>Set a new password</h1>
<form id="f"><label>New password<input id="p" type="password" autocomplete="new-password" minlength="8"></label>
<button type="submit">Save the new password</button></form><p id="m" role="status"></p>
<script>
const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
const m = document.getElementById("m");
document.getElementById("f").addEventListener("submit", async (e) => {
  e.preventDefault();
  const password = document.getElementById("p").value;
  if (password.length < 8) { m.textContent = "Use a password of at least 8 characters."; return; }
  try {
    const r = await fetch("/auth/v1/reset", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ token, password }) });
    const b = await r.json().catch(() => ({}));
    m.textContent = r.ok ? "Your password is set. Go back to Kiv and sign in with it." : (b.msg || b.message || b.error || "That did not work. Try again.");
  } catch { m.textContent = "No connection. Check your connection and try again."; }
});
</script></body></html>)html";

// Each handler that needs the shared settings captures the shared_ptr by value, so they stay alive
// after this function returns. The /auth/v1 routes report failures through send_auth_error, while
// the /api routes go through user_of, which answers in the core's HttpError form.
void register_auth(httplib::Server& server, const Options& opt) {
  auto auth = std::make_shared<Auth>();
  // Opening the store here means that files which can't be opened end the process during
  // registration, not at somebody's first sign-in.
  auth->store = &accounts(opt);
  auth->publishable_key = publishable_key(opt);
  auth->id_token_secret = opt.setting("auth.id_token_secret");
  auth->new_role = opt.setting("auth.new_role", "setter");
  // An unknown role falls back to setter, so ensure_workspace is given one of the three roles that
  // the view rules know.
  if (auth->new_role != "setter" && auth->new_role != "advisor" && auth->new_role != "admin") auth->new_role = "setter";

  kiv::standin::allow_preflight(server, R"(/auth/v1/.*)");
  kiv::standin::allow_preflight(server, R"(/api/(membership|kiv|crm-connect)/.*)");

  server.Post("/auth/v1/signup", [auth](const httplib::Request& req, httplib::Response& res) {
    if (!auth->api_key_ok(req, res)) return;
    auto body = body_json(req, res);
    if (!body) return;
    Json b = std::move(*body);
    std::string email = lower_trimmed(text_field(b, "email"));
    std::string password = text_field(b, "password");
    if (!plausible_email(email)) return send_auth_error(res, {400, "validation_failed", "Unable to validate email address: invalid format"});
    // Metadata that is missing or not an object becomes {}, so sign-up goes on without it.
    Json data = b.contains("data") && b["data"].is_object() ? b["data"] : Json::object();
    try {
      // Sign-up answers with a full session, so the new user is signed in at once with no separate
      // confirmation step. A missing password arrives as "" and is refused by the store as too
      // weak.
      send_json(res, 200, Store::session_json(auth->store->sign_up(email, password, data)));
    } catch (const AuthError& e) {
      send_auth_error(res, e);
    }
  });

  // Password reset. The stand-in sends no mail: the link goes to its log (standard error). The
  // answer is the same whether or not the email has an account, so it tells nobody which do.
  server.Post("/auth/v1/recover", [auth](const httplib::Request& req, httplib::Response& res) {
    if (!auth->api_key_ok(req, res)) return;
    auto body = body_json(req, res);
    if (!body) return;
    std::string email = lower_trimmed(text_field(*body, "email"));
    if (!plausible_email(email)) return send_auth_error(res, {400, "validation_failed", "Unable to validate email address: invalid format"});
    // A token comes back only for an account that has a password. In the other cases nothing is
    // logged, and the request still ends in the same 200 answer below.
    if (auto token = auth->store->start_password_reset(email)) {
      // The Host header is text chosen by the client, so it is put into the link only if it passes
      // the loopback check.
      std::string host = req.get_header_value("Host");
      if (!kiv::standin::loopback_host_header(host)) host = "127.0.0.1";
      std::fprintf(stderr, "kiv-standin: password reset link for %s: http://%s/reset-password#token=%s\n", email.c_str(),
                   host.c_str(), token->c_str());
    }
    send_json(res, 200, Json::object());
  });

  // No publishable key is asked for here: the one-time token in the body is what authorises the
  // change.
  server.Post("/auth/v1/reset", [auth](const httplib::Request& req, httplib::Response& res) {
    auto body = body_json(req, res);
    if (!body) return;
    try {
      auth->store->finish_password_reset(text_field(*body, "token"), text_field(*body, "password"));
      send_json(res, 200, {{"reset", true}});
    } catch (const AuthError& e) {
      send_auth_error(res, e);
    }
  });

  // The page the logged link opens: a new password for the account, then back to signing in.
  server.Get("/reset-password", [](const httplib::Request&, httplib::Response& res) {
    // Everything is blocked except what the page uses: its inline script and style, and a fetch to
    // its own origin. Without connect-src 'self' the form could not post to /auth/v1/reset.
    res.set_header("Content-Security-Policy", "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'");
    res.set_content(kResetPage, "text/html; charset=utf-8");
  });

  // One route serves three kinds of sign-in. The request parameter grant_type selects the branch,
  // while the credentials come from the JSON body. Each branch returns or throws AuthError, and
  // the single catch at the end turns those errors into answers.
  server.Post("/auth/v1/token", [auth](const httplib::Request& req, httplib::Response& res) {
    if (!auth->api_key_ok(req, res)) return;
    auto body = body_json(req, res);
    if (!body) return;
    Json b = std::move(*body);
    std::string grant = req.get_param_value("grant_type");
    try {
      if (grant == "password") {
        std::string email = lower_trimmed(text_field(b, "email"));
        return send_json(res, 200, Store::session_json(auth->store->sign_in_password(email, text_field(b, "password"))));
      }
      if (grant == "refresh_token") {
        return send_json(res, 200, Store::session_json(auth->store->refresh(text_field(b, "refresh_token"))));
      }
      if (grant == "id_token") {
        std::string provider = text_field(b, "provider");
        if (provider != "google" && provider != "apple")
          throw AuthError{400, "validation_failed", "Custom OIDC provider not allowed"};
        // An empty secret is reported separately with 422, so a setting that was left out isn't
        // mistaken for a bad token.
        if (auth->id_token_secret.empty())
          throw AuthError{422, "provider_disabled", "ID-token sign-in is not set up on this stand-in"};
        auto claims = verify_id_token(text_field(b, "id_token"), auth->id_token_secret);
        if (!claims) throw AuthError{400, "bad_jwt", "Bad ID token"};
        // The token carries the hashed nonce; the client sends the raw one.
        std::string nonce = text_field(b, "nonce");
        // If the token has a nonce claim, the hex SHA-256 of the client's raw nonce must equal it,
        // and a missing nonce is refused.
        std::string want = text_field(*claims, "nonce");
        if (!want.empty() && (nonce.empty() || sha256_hex(nonce) != want))
          throw AuthError{400, "bad_jwt", "Nonces mismatch"};
        std::string sub = text_field(*claims, "sub");
        std::string email = lower_trimmed(text_field(*claims, "email"));
        // Both are required: sub is half of the key in the identities table, and email is a NOT
        // NULL column for a new user.
        if (sub.empty() || !plausible_email(email)) throw AuthError{400, "bad_jwt", "Bad ID token"};
        Json data = Json::object();
        // "name" is stored as "full_name", the key that /api/kiv/me reads, while the other two
        // keep their names. Claims that are empty or missing are left out. The store uses this
        // data only when it creates the user.
        for (const char* k : {"name", "given_name", "family_name"})
          if (!text_field(*claims, k).empty()) data[k == std::string("name") ? "full_name" : k] = text_field(*claims, k);
        return send_json(res, 200, Store::session_json(auth->store->sign_in_identity(provider, sub, email, data)));
      }
      throw AuthError{400, "validation_failed", "unsupported_grant_type"};
    } catch (const AuthError& e) {
      send_auth_error(res, e);
    }
  });

  server.Post("/auth/v1/logout", [auth](const httplib::Request& req, httplib::Response& res) {
    if (!auth->api_key_ok(req, res)) return;
    // Without the parameter the sign-out is global. Only the exact value "local" limits it to the
    // token's own session.
    std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
    if (!auth->store->sign_out(bearer(req), scope != "local"))
      return send_auth_error(res, {401, "bad_jwt", "invalid JWT"});
    // A 204 answer has no body and doesn't go through send_json, so the cross-origin permission is
    // set here directly.
    kiv::standin::allow_cross_origin(res);
    res.status = 204;
  });

  server.Get("/auth/v1/user", [auth](const httplib::Request& req, httplib::Response& res) {
    if (!auth->api_key_ok(req, res)) return;
    auto user = auth->store->user_for_token(bearer(req));
    if (!user) return send_auth_error(res, {403, "session_not_found", "Session from session_id claim in JWT does not exist"});
    send_json(res, 200, Store::user_json(*user));
  });

  server.Put("/auth/v1/user", [auth](const httplib::Request& req, httplib::Response& res) {
    if (!auth->api_key_ok(req, res)) return;
    // The user is checked before the body is parsed. A missing or malformed bearer token needs no
    // case of its own, since the store gives nullopt for it too.
    auto user = auth->store->user_for_token(bearer(req));
    if (!user) return send_auth_error(res, {403, "session_not_found", "Session from session_id claim in JWT does not exist"});
    auto body = body_json(req, res);
    if (!body) return;
    Json b = std::move(*body);
    try {
      // A request without "data" merges an empty object: the metadata stays as it is, but
      // updated_at still moves forward.
      send_json(res, 200, Store::user_json(auth->store->update_user_data(user->id, b.value("data", Json::object()))));
    } catch (const AuthError& e) {
      send_auth_error(res, e);
    }
  });

  // The application server's view of the member.
  server.Get("/api/membership/self", [auth](const httplib::Request& req, httplib::Response& res) {
    auto user = auth->user_of(req, res);
    if (!user) return;
    auto m = auth->store->membership(user->id);
    // Having no membership yet is a normal state here, answered with 200 and "none", whereas
    // /api/kiv/me answers it with 403.
    if (!m) return send_json(res, 200, {{"agencyName", nullptr}, {"status", "none"}});
    send_json(res, 200, {{"agencyName", m->agency_name}, {"status", m->status}});
  });

  server.Get("/api/kiv/me", [auth](const httplib::Request& req, httplib::Response& res) {
    auto user = auth->user_of(req, res);
    if (!user) return;
    auto m = auth->store->membership(user->id);
    if (!m || m->status != "active") return send_json(res, 403, {{"error", "This login is not active yet"}});
    // An admin may open both views and anyone else just the one named like their role. The setter
    // view stands first on purpose, because views[0] is the default below.
    Json views = m->role == "admin" ? Json::array({"setter", "advisor"}) : Json::array({m->role});
    std::string name = text_field(user->user_metadata, "full_name");
    // A missing name is sent as null, not "". Until a view has been saved, active_view falls back
    // to the first allowed one, so a new admin starts with "setter".
    send_json(res, 200,
              {{"role", m->role},
               {"name", name.empty() ? Json(nullptr) : Json(name)},
               {"door", text_field(user->user_metadata, "signup_door")},
               {"views", views},
               {"coaching", {{"server", false}}},
               {"active_view", m->active_view.empty() ? views[0] : Json(m->active_view)}});
  });

  server.Post("/api/kiv/me", [auth](const httplib::Request& req, httplib::Response& res) {
    auto user = auth->user_of(req, res);
    if (!user) return;
    auto body = body_json(req, res);
    if (!body) return;
    std::string view = text_field(*body, "active_view");
    // The store checks permission inside its UPDATE, so false covers a missing or inactive
    // membership as well as a view outside the role. A request without active_view passes "",
    // which matches no role.
    if (!auth->store->set_active_view(user->id, view))
      return send_json(res, 400, {{"error", "That view is not open to this login."}});
    send_json(res, 200, {{"active_view", view}});
  });

  server.Post("/api/crm-connect/workspace", [auth](const httplib::Request& req, httplib::Response& res) {
    auto user = auth->user_of(req, res);
    if (!user) return;
    auto body = body_json(req, res);
    if (!body) return;
    Json b = std::move(*body);
    // The name in the request wins over the one in the user's metadata. "Ann" gives "Ann's
    // workspace", and no name at all gives "My workspace".
    std::string first = text_field(b, "first_name");
    if (first.empty()) first = text_field(user->user_metadata, "first_name");
    std::string agency = first.empty() ? "My workspace" : first + "'s workspace";
    // Safe to repeat: a second call leaves the existing name and role alone and answers 200 with
    // created false, where the first gave 201.
    bool created = auth->store->ensure_workspace(user->id, agency, auth->new_role);
    send_json(res, created ? 201 : 200, {{"created", created}});
  });
}

}  // namespace

// register_auth has internal linkage, so this line is what makes it reachable from outside the
// file.
KIV_STANDIN_MODULE(auth, "auth", register_auth);
