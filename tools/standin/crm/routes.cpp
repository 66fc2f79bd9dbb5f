// The application server's CRM endpoints: the setter's book and signals, booking with the financial
// experts, clients and imports, the advisor's leads, day and assistant, inbox threads, referrals,
// first-run answers and the account-deletion request.
//
// Every endpoint needs a bearer token of a member with an active workspace (401 "Please sign in
// again." / 403 otherwise) and reads or writes that workspace's rows only: an id from another
// workspace answers 404, exactly like an id that does not exist. Errors carry `error` with a
// sentence for the person.
//
//   GET  /api/kiv/signals?view=setter|advisor     the signals payload (book, signals, deals, stages, clients)
//   GET  /api/clients/signals                     the same; `workspace=views` gives the access flags,
//                                                 `dealSearch=TEXT` the matching deals
//   POST /api/clients/signals                     {signalId, action:"decline", reason}, {signalId,
//                                                 action:"call_later", followUpAt}, {signalId,
//                                                 action:"reopen"} (the undo) or a booking
//   GET  /api/clients/kiv-booking                 experts and their open times (Eastern wall times)
//   POST /api/clients/kiv-booking                 book {expertId, slot, zone, clientId|client, signalId,
//                                                 details, onDuplicate}; without slot: save the client
//                                                 only; a new client whose phone or email is a
//                                                 client's already: 409 with `duplicateOf`, unless
//                                                 onDuplicate:"add"
//   GET  /api/clients/kiv-profile?clientId=ID     a client with signals, deals, notes, the setter's
//                                                 hand-over, booked times and threads; `prospectId=ID`
//                                                 instead names the client by the lead booked from it
//   POST /api/clients/kiv-profile                 {action:"rebook", dealId, expertId, slot} or
//                                                 {action:"stage", dealId, stageKey, lostReason}
//   POST /api/clients/contacts                    new contact (409 with `duplicateOf` when its phone or
//                                                 email is a client's already, unless onDuplicate:"add")
//   PUT  /api/clients/contacts/ID                 edit
//   POST /api/clients/contacts/import             {rows: [...] at most 5,000, onDuplicate: skip|update|add}
//   GET  /api/clients/refer                       referral code and counts
//   GET  /api/prospects?q=TEXT                    the advisor's leads (advisors and admins)
//   GET  /api/copilot/activity?view=today         the advisor's day (`from`, `to`: the agent's own day)
//   POST /api/copilot/turn                        {message, offsets: [{from, minutes}] or offsetMinutes}
//                                                 -> {reply, known, clients}
//   GET  /api/inbox/list?filter=all, /api/inbox/thread?id=ID
//   GET  /api/sms/conversations                   clients with texts, latest message first
//   GET  /api/sms/thread?contactType=client&contactId=ID   a client's texts; clears the unread mark
//   POST /api/contacts/send-sms                   {contactType, contactId, to, message}: only to the
//                                                 client's own number, at most 1,600 characters and
//                                                 a few per client every few minutes; the text is
//                                                 kept in the outbox and sent to no phone network
//   GET|POST /api/kiv/onboarding                  first-run answers and the products sold
//   POST /api/kiv/account-deletion                records the request
//   GET  /api/me/welcome-tour                     {show:false}
//
// Settings: `seed` (kiv-standin --seed demo|bench) seeds every workspace once, existing ones at
// start and new ones on their first request.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "tools/standin/auth/api.h"
#include "tools/standin/core/guard.h"
#include "tools/standin/core/reply.h"
#include "tools/standin/core/server.h"
#include "tools/standin/core/text.h"
#include "tools/standin/crm/api.h"

namespace {

using kiv::standin::Options;
using kiv::standin::send_error;
namespace auth = kiv::standin::auth;
namespace crm = kiv::standin::crm;
using Json = nlohmann::json;
using Member = auth::Member;

constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxImportBody = 4 * 1024 * 1024;

void send(httplib::Response& res, int status, const Json& body) { kiv::standin::send_json(res, status, body); }

// The request's JSON object, or an answer already sent.
std::optional<Json> body_of(const httplib::Request& req, httplib::Response& res, size_t limit = kMaxBody) {
  if (req.body.size() > limit) {
    send_error(res, 413, "That is too much to send at once.");
    return std::nullopt;
  }
  Json j = kiv::standin::parse_json(req.body);
  if (!j.is_object()) {
    send_error(res, 400, "The request was not understood.");
    return std::nullopt;
  }
  return j;
}

std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The agent's clock from a turn: `offsets` (spans in ascending order, at most AgentClock::kMaxSpans,
// each within 14 hours of UTC), else one `offsetMinutes`; anything else is not read, and the
// assistant speaks Eastern time.
std::optional<crm::AgentClock> agent_clock(const Json& b) {
  auto offset = [](const Json& v) -> std::optional<int> {
    if (!v.is_number_integer() || std::abs(v.get<int64_t>()) > 14 * 60) return std::nullopt;
    return static_cast<int>(v.get<int64_t>());
  };
  crm::AgentClock clock;
  if (auto o = b.find("offsets"); o != b.end()) {
    if (!o->is_array() || o->empty() || o->size() > crm::AgentClock::kMaxSpans) return std::nullopt;
    for (const auto& span : *o) {
      if (!span.is_object()) return std::nullopt;
      auto from = crm::parse_iso_utc(text(span, "from"));
      auto minutes = offset(span.value("minutes", Json()));
      if (!from || !minutes || (!clock.spans.empty() && *from <= clock.spans.back().first)) return std::nullopt;
      clock.spans.emplace_back(*from, *minutes);
    }
    return clock;
  }
  if (auto o = b.find("offsetMinutes"); o != b.end()) {
    auto minutes = offset(*o);
    if (!minutes) return std::nullopt;
    clock.spans.emplace_back(0, *minutes);
    return clock;
  }
  return std::nullopt;
}

bool sets(const Member& m) { return m.sets(); }
bool advises(const Member& m) { return m.advises(); }

using Handler = std::function<void(const Member&, const httplib::Request&, httplib::Response&)>;

struct Crm {
  auth::Store* accounts;
  crm::Store* store;
};

// Wraps a handler: member check, role check, and errors turned into answers.
httplib::Server::Handler guarded(std::shared_ptr<Crm> crm, bool (*may)(const Member&), Handler h) {
  return kiv::standin::guarded("crm", "That did not work just now.", [crm, may, h](const httplib::Request& req,
                                                                                   httplib::Response& res) {
    try {
      Member m = auth::member_of(*crm->accounts, req);
      auto name = m.user.user_metadata.value("full_name", Json("")).is_string()
                      ? m.user.user_metadata.value("full_name", std::string())
                      : std::string();
      crm->store->touch(m.ws, name);
      if (may && !may(m)) return send_error(res, 403, "This is not open to your role in the workspace.");
      h(m, req, res);
    } catch (const crm::CrmError& e) {
      kiv::standin::send_error(res, kiv::standin::HttpError{e.status, kiv::standin::code_for_status(e.status), e.message, e.extra});
    }
  });
}

void register_crm(httplib::Server& server, const Options& opt) {
  auto c = std::make_shared<Crm>(Crm{&auth::accounts(opt), &crm::book(opt)});
  auto& st = *c->store;

  kiv::standin::allow_preflight(server, R"(/api/(clients|prospects|copilot|inbox|sms|contacts|me)(/.*)?)");
  // A 5,000-row import is about 1.3 MB, past the core's 1 MiB default.
  kiv::standin::allow_body(server, "/api/clients/contacts/import", kMaxImportBody);

  server.Get("/api/kiv/signals", guarded(c, nullptr, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    std::string view = req.get_param_value("view");
    if (!view.empty() && view != "setter" && view != "advisor") return send_error(res, 400, "Unknown view.");
    if (view == "advisor" && !advises(m)) return send_error(res, 403, "This is not open to your role in the workspace.");
    send(res, 200, st.signals_payload(m.ws, crm::now_s(), view.empty() ? "setter" : view));
  }));

  server.Get("/api/clients/signals", guarded(c, nullptr, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("workspace") == "views")
      return send(res, 200, {{"workspaceAccess", true}, {"advisor", advises(m)}, {"setter", sets(m)}});
    if (req.has_param("dealSearch")) return send(res, 200, st.deal_search(m.ws, req.get_param_value("dealSearch")));
    send(res, 200, st.signals_payload(m.ws, crm::now_s()));
  }));

  server.Post("/api/clients/signals", guarded(c, sets, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    auto b = body_of(req, res);
    if (!b) return;
    std::string signal = text(*b, "signalId");
    if (signal.empty()) return send_error(res, 400, "Which signal is this about?");
    if (text(*b, "action") == "decline") return send(res, 200, st.decline_signal(m.ws, signal, text(*b, "reason")));
    if (text(*b, "action") == "call_later") return send(res, 200, st.call_later(m.ws, signal, text(*b, "followUpAt"), crm::now_s()));
    if (text(*b, "action") == "reopen") return send(res, 200, st.reopen_signal(m.ws, signal));
    if (text(*b, "slot").empty()) return send_error(res, 400, "Pick a time.");
    send(res, 200, st.book(m.ws, *b, crm::now_s()));
  }));

  server.Get("/api/clients/kiv-booking", guarded(c, nullptr, [&st](const Member& m, const httplib::Request&, httplib::Response& res) {
    send(res, 200, st.booking_options(m.ws, crm::now_s()));
  }));

  server.Post("/api/clients/kiv-booking", guarded(c, sets, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    auto b = body_of(req, res);
    if (!b) return;
    send(res, 200, st.book(m.ws, *b, crm::now_s()));
  }));

  server.Get("/api/clients/kiv-profile", guarded(c, nullptr, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    std::string id = req.get_param_value("clientId");
    if (id.empty() && req.has_param("prospectId")) id = st.client_for_prospect(m.ws, req.get_param_value("prospectId"));
    if (id.empty()) return send_error(res, 400, "Which client?");
    send(res, 200, st.client_profile(m.ws, id, crm::now_s()));
  }));

  server.Post("/api/clients/kiv-profile", guarded(c, nullptr, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    auto b = body_of(req, res);
    if (!b) return;
    std::string action = text(*b, "action");
    if (action == "rebook") return send(res, 200, st.rebook(m.ws, *b, crm::now_s()));
    if (action == "stage") return send(res, 200, st.set_stage(m.ws, *b, crm::now_s()));
    send_error(res, 400, "The request was not understood.");
  }));

  server.Post("/api/clients/contacts", guarded(c, sets, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    auto b = body_of(req, res);
    if (!b) return;
    send(res, 201, st.create_client(m.ws, *b));
  }));

  server.Put(R"(/api/clients/contacts/([0-9a-fA-F-]{1,64}))",
             guarded(c, sets, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
               auto b = body_of(req, res);
               if (!b) return;
               send(res, 200, st.update_client(m.ws, req.matches[1], *b));
             }));

  server.Post("/api/clients/contacts/import", guarded(c, sets, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    auto b = body_of(req, res, kMaxImportBody);
    if (!b) return;
    std::string on_dup = b->contains("onDuplicate") ? text(*b, "onDuplicate") : "skip";
    send(res, 200, st.import_clients(m.ws, b->value("rows", Json()), on_dup));
  }));

  server.Get("/api/clients/refer", guarded(c, nullptr, [&st](const Member& m, const httplib::Request&, httplib::Response& res) {
    send(res, 200, st.referral(m.ws));
  }));

  server.Get("/api/prospects", guarded(c, advises, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    send(res, 200, st.prospects(m.ws, req.get_param_value("q")));
  }));

  server.Get("/api/copilot/activity", guarded(c, advises, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    std::optional<std::pair<crm::Clock, crm::Clock>> day;
    auto from = crm::parse_iso_utc(req.get_param_value("from")), to = crm::parse_iso_utc(req.get_param_value("to"));
    if (from && to) day = std::make_pair(*from, *to);
    send(res, 200, st.activity_today(m.ws, crm::now_s(), day));
  }));

  server.Post("/api/copilot/turn", guarded(c, advises, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    auto b = body_of(req, res);
    if (!b) return;
    std::string message = text(*b, "message");
    if (message.empty() || message.size() > 2000) return send_error(res, 400, "Ask a question of up to 2,000 characters.");
    send(res, 200, st.assistant_turn(m.ws, message, crm::now_s(), agent_clock(*b)));
  }));

  server.Get("/api/inbox/list", guarded(c, nullptr, [&st](const Member& m, const httplib::Request&, httplib::Response& res) {
    send(res, 200, st.inbox(m.ws));
  }));

  server.Get("/api/sms/conversations", guarded(c, nullptr, [&st](const Member& m, const httplib::Request&, httplib::Response& res) {
    send(res, 200, st.sms_conversations(m.ws));
  }));

  server.Get("/api/sms/thread", guarded(c, nullptr, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    std::string id = req.get_param_value("contactId");
    if (id.empty()) return send_error(res, 400, "Which client?");
    send(res, 200, st.sms_thread(m.ws, req.get_param_value("contactType"), id));
  }));

  server.Post("/api/contacts/send-sms", guarded(c, nullptr, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    auto b = body_of(req, res);
    if (!b) return;
    send(res, 201, st.send_sms(m.ws, *b, crm::now_s()));
  }));

  server.Get("/api/inbox/thread", guarded(c, nullptr, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    send(res, 200, st.thread(m.ws, req.get_param_value("id")));
  }));

  server.Get("/api/kiv/onboarding", guarded(c, nullptr, [&st](const Member& m, const httplib::Request&, httplib::Response& res) {
    send(res, 200, st.onboarding(m.ws));
  }));

  server.Post("/api/kiv/onboarding", guarded(c, nullptr, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    auto b = body_of(req, res);
    if (!b) return;
    Json keep = Json::object();
    for (const char* k : {"callLanguage", "soundTest", "connectionsSkipped", "products"})
      if (b->contains(k)) keep[k] = (*b)[k];
    if (keep.contains("products")) {
      static const std::set<std::string> kProducts = {"annuity", "mortgage_protection", "finex", "general_life", "iul",
                                                      "medicare", "health", "other"};
      if (!keep["products"].is_array() || keep["products"].size() > kProducts.size())
        return send_error(res, 400, "Pick from the products listed.");
      for (auto& p : keep["products"])
        if (!p.is_string() || !kProducts.count(p.get<std::string>())) return send_error(res, 400, "Pick from the products listed.");
    }
    st.record_request(m.ws, "onboarding", keep);
    send(res, 200, st.onboarding(m.ws));
  }));

  server.Post("/api/kiv/account-deletion", guarded(c, nullptr, [&st](const Member& m, const httplib::Request& req, httplib::Response& res) {
    auto b = body_of(req, res);
    if (!b) return;
    std::string reason = kiv::standin::cut_utf8(text(*b, "reason"), 2000);
    st.record_request(m.ws, "account_deletion", {{"reason", reason}});
    send(res, 200, {{"requested", true}});
  }));

  server.Get("/api/me/welcome-tour", guarded(c, nullptr, [](const Member&, const httplib::Request&, httplib::Response& res) {
    send(res, 200, {{"show", false}});
  }));
}

}  // namespace

KIV_STANDIN_MODULE(crm, "crm", register_crm);
