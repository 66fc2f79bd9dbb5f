// The hosted backend's table reads that the advisor's screens make, in the query language of its
// REST interface, for the filters the page uses:
//   GET /rest/v1/prospects?id=eq.ID                        one of the workspace's leads
//   GET /rest/v1/prospect_meetings?meeting_at=gte.FROM&meeting_at=lt.TO&status=neq.S&limit=N
// Both need the page's "apikey" and a signed-in user; they read that user's workspace only.
#include <algorithm>
#include <memory>

#include "tools/standin/auth/api.h"
#include "tools/standin/core/reply.h"
#include "tools/standin/core/server.h"
#include "tools/standin/crm/api.h"

namespace {

namespace auth = kiv::standin::auth;
namespace crm = kiv::standin::crm;
using Json = nlohmann::json;
using kiv::standin::send_json;

// What both routes share: the two stores, held as plain pointers that must outlive the server's
// handlers, and the key that requests are checked against.
struct Tables {
  auth::Store* accounts;
  crm::Store* book;
  std::string key;

  // On nullopt the error answer is already written to `res`, so a handler just returns.
  std::optional<auth::User> user_of(const httplib::Request& req, httplib::Response& res) const {
    try {
      return auth::signed_in(*accounts, req);
    } catch (const kiv::standin::HttpError& e) {
      kiv::standin::send_error(res, e);
      return std::nullopt;
    }
  }
};

void register_tables(httplib::Server& server, const kiv::standin::Options& opt) {
  // Each handler captures this shared_ptr by value, which keeps the struct alive after this
  // function returns.
  auto t = std::make_shared<Tables>(Tables{&auth::accounts(opt), &crm::book(opt), auth::publishable_key(opt)});
  kiv::standin::allow_preflight(server, R"(/rest/v1/.*)");

  server.Get("/rest/v1/prospects", [t](const httplib::Request& req, httplib::Response& res) {
    if (!auth::api_key_ok(t->key, req, res)) return;
    auto user = t->user_of(req, res);
    if (!user) return;
    std::string id = req.get_param_value("id");
    // A prefix test: "eq.abc" looks up "abc", while a missing id or another operator gets a 400.
    if (id.rfind("eq.", 0) != 0) return send_json(res, 400, {{"message", "filter id=eq.{id} is required"}});
    auto row = t->book->prospect(user->id, id.substr(3));
    // The answer is an array either way: an id not found in the user's workspace gives 200 with
    // [], not 404.
    send_json(res, 200, row ? Json::array({*row}) : Json::array());
  });

  server.Get("/rest/v1/prospect_meetings", [t](const httplib::Request& req, httplib::Response& res) {
    if (!auth::api_key_ok(t->key, req, res)) return;
    auto user = t->user_of(req, res);
    if (!user) return;
    std::string from, to, not_status;
    // The page sends meeting_at twice, once per bound, so every value is read and its prefix, not
    // its position, decides which bound it sets. A bound not given stays empty.
    auto n = req.get_param_value_count("meeting_at");
    for (size_t i = 0; i < n; ++i) {
      std::string f = req.get_param_value("meeting_at", i);
      if (f.rfind("gte.", 0) == 0) from = f.substr(4);
      if (f.rfind("lt.", 0) == 0) to = f.substr(3);
    }
    std::string status = req.get_param_value("status");
    if (status.rfind("neq.", 0) == 0) not_status = status.substr(4);
    int limit = 200;
    if (req.has_param("limit")) {
      try {
        // 5000 becomes 1000 and -5 becomes 0; text that doesn't start with a number, or one too
        // big for an int, makes stoi throw and gets the 400 below.
        limit = std::clamp(std::stoi(req.get_param_value("limit")), 0, 1000);
      } catch (...) {
        return send_json(res, 400, {{"message", "limit must be a number"}});
      }
    }
    send_json(res, 200, t->book->meetings(user->id, from, to, not_status, limit));
  });

}

}  // namespace

KIV_STANDIN_MODULE(crm_tables, "crm-tables", register_tables);
