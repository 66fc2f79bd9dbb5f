// The application server's note-taker endpoints under /api/kiv/notetaker: calls (sessions) with
// their states, transcript segments, the recording notice, running drafts, end and discard, the
// unfiled notes, call notes by view, archive and restore, presence and hand-off, diagnostics.
// Every request carries the signed-in user's bearer token; requests about one call also carry
// that call's key in "X-Notetaker-Key". Bad input gets a JSON error, never a half-stored call.
//
// Settings (--set key=value):
//   notetaker.server_coach   on | off (default off): this server coaches the call's segments
//   notetaker.heartbeat_ms   heartbeat period the page is told (default 60000)
//   notetaker.draft_ms       draft period the page is told (default 30000)
//   notetaker.cut_off_ms     silence after which an open call counts as cut off (default 180000)
//   notetaker.resume_window_ms  how long a cut-off call can be resumed (default 86400000)
//
// A call's client (name, state, key facts) comes from the CRM area's client book.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>

#include "tools/standin/auth/api.h"
#include "tools/standin/core/reply.h"
#include "tools/standin/core/server.h"
#include "tools/standin/crm/api.h"
#include "tools/standin/notetaker/store.h"

namespace {

using kiv::standin::Options;
using kiv::standin::notetaker::Json;
using kiv::standin::notetaker::NtConfig;
using kiv::standin::notetaker::NtError;
using kiv::standin::notetaker::NtStore;

constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxText = 2000;
constexpr size_t kMaxFactValue = 200;
constexpr size_t kMaxFacts = 20;
constexpr size_t kMaxEvents = 500;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using kiv::standin::send_json;

NtError bad(const std::string& message) { return {400, "bad_request", message}; }

// Characters of UTF-8 text, the way the page counts them closely enough for a limit.
size_t chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

Json body_object(const httplib::Request& req) {
  if (req.body.size() > kMaxBody) throw NtError{413, "too_large", "The request is too large."};
  if (req.body.empty()) return Json::object();
  Json j = kiv::standin::parse_json(req.body);
  if (!j.is_object()) throw bad("The body must be a JSON object.");
  return j;
}

// An optional text field: absent or null gives "", anything but text is refused.
std::string text_of(const Json& b, const char* key, size_t limit, bool required = false) {
  auto it = b.find(key);
  if (it == b.end() || it->is_null()) {
    if (required) throw bad(std::string("\"") + key + "\" is required.");
    return {};
  }
  if (!it->is_string()) throw bad(std::string("\"") + key + "\" must be text.");
  std::string v = it->get<std::string>();
  if (chars(v) > limit) throw NtError{413, "too_long", std::string("\"") + key + "\" is too long."};
  return v;
}

std::string id_of(const Json& b, const char* key) {
  static const std::regex ok(R"(^[A-Za-z0-9._:-]{1,64}$)");
  std::string v = text_of(b, key, 64);
  if (!v.empty() && !std::regex_match(v, ok)) throw bad(std::string("\"") + key + "\" is not an id.");
  return v;
}

int64_t whole(const Json& b, const char* key, int64_t lo, int64_t hi) {
  auto it = b.find(key);
  if (it == b.end() || !it->is_number_integer()) throw bad(std::string("\"") + key + "\" must be a whole number.");
  int64_t v = it->get<int64_t>();
  if (v < lo || v > hi) throw bad(std::string("\"") + key + "\" is out of range.");
  return v;
}

// Facts: at most 20 objects of short texts (numbers and booleans kept as they are).
Json facts_of(const Json& b) {
  auto it = b.find("facts");
  if (it == b.end() || it->is_null()) return Json::array();
  if (!it->is_array()) throw bad("\"facts\" must be a list.");
  if (it->size() > kMaxFacts) throw NtError{413, "too_many", "At most 20 facts."};
  for (const auto& f : *it) {
    if (!f.is_object() || f.size() > 8) throw bad("Each fact must be a small object.");
    for (const auto& [k, v] : f.items()) {
      if (v.is_string() && chars(v.get<std::string>()) > kMaxFactValue)
        throw NtError{413, "too_long", "A fact is too long."};
      if (v.is_object() || v.is_array()) throw bad("A fact holds plain values only.");
    }
  }
  return *it;
}

struct Nt {
  kiv::standin::auth::Store* users;
  std::unique_ptr<NtStore> store;

  std::string owner(const httplib::Request& req) const { return kiv::standin::auth::signed_in(*users, req).id; }
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&, const std::string& owner)>;

httplib::Server::Handler guarded(std::shared_ptr<Nt> nt, Handler h) {
  return kiv::standin::guarded("notetaker", "The server could not do that just now.",
                               [nt, h](const httplib::Request& req, httplib::Response& res) { h(req, res, nt->owner(req)); });
}

// Requests about one call: the call must exist and be the caller's; while the call is taken, its
// requests also carry its key. Filed notes (archive, restore, their transcript) are managed from any
// of the owner's devices, which need not know the key.
Handler for_call(std::shared_ptr<Nt> nt, std::function<void(const httplib::Request&, httplib::Response&,
                                                            const std::string& id)> h, bool key_needed = true) {
  return [nt, h, key_needed](const httplib::Request& req, httplib::Response& res, const std::string& owner) {
    std::string id = req.matches[1];
    nt->store->check(id, owner, req.get_header_value("X-Notetaker-Key"), key_needed);
    h(req, res, id);
  };
}

void register_notetaker(httplib::Server& server, const Options& opt) {
  auto nt = std::make_shared<Nt>();
  auto setting_ms = [&](const char* key, int64_t fallback) {
    try {
      int64_t v = std::stoll(opt.setting(key, std::to_string(fallback)));
      return v > 0 ? v : fallback;
    } catch (...) {
      return fallback;
    }
  };
  nt->users = &kiv::standin::auth::accounts(opt);
  NtConfig cfg;
  cfg.db_path = opt.data_dir / "notetaker.sqlite3";
  cfg.book = &kiv::standin::crm::book(opt);
  cfg.heartbeat_ms = setting_ms("notetaker.heartbeat_ms", 60000);
  cfg.draft_ms = setting_ms("notetaker.draft_ms", 30000);
  cfg.cut_off_ms = setting_ms("notetaker.cut_off_ms", 180000);
  cfg.resume_window_ms = setting_ms("notetaker.resume_window_ms", 24 * 3600 * 1000LL);
  cfg.server_coach = opt.setting("notetaker.server_coach", "off") == "on";
  try {
    nt->store = std::make_unique<NtStore>(cfg);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kiv-standin: notetaker: %s\n", e.what());
    std::exit(1);
  }
  const std::string base = "/api/kiv/notetaker";
  const std::string call = base + R"(/(nts-[0-9a-f]{24}))";

  server.Post(base + "/start", guarded(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                const std::string& owner) {
    Json b = body_object(req);
    kiv::standin::notetaker::StartRequest r;
    r.owner = owner;
    r.key = text_of(b, "idempotency_key", 120, true);
    static const std::regex key_ok(R"(^[A-Za-z0-9._-]{8,120}$)");
    if (!std::regex_match(r.key, key_ok)) throw bad("\"idempotency_key\" is not a key.");
    auto header = req.get_header_value("Idempotency-Key");
    if (!header.empty() && header != r.key) throw bad("The Idempotency-Key header and the body disagree.");
    r.surface = text_of(b, "surface", 16);
    if (r.surface.empty()) r.surface = "ios";
    if (r.surface != "mac" && r.surface != "ios" && r.surface != "web") throw bad("\"surface\" is not known.");
    r.client_id = id_of(b, "client_id");
    r.signal_id = id_of(b, "signal_id");
    r.meeting_ref = id_of(b, "meeting_ref");
    send_json(res, 200, nt->store->start(r, now_ms()));
  }));

  server.Get(base + "/unfiled", guarded(nt, [nt](const httplib::Request&, httplib::Response& res,
                                                 const std::string& owner) {
    send_json(res, 200, {{"items", nt->store->unfiled(owner)}});
  }));

  server.Get(base + "/sessions", guarded(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                  const std::string& owner) {
    std::string view = req.has_param("view") ? req.get_param_value("view") : "default";
    if (view != "default" && view != "cut_off" && view != "archived") throw bad("\"view\" is not known.");
    send_json(res, 200, {{"items", nt->store->list(owner, view, now_ms())}});
  }));

  server.Post(base + "/events", guarded(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                 const std::string& owner) {
    Json b = body_object(req);
    if (!b.contains("events") || !b["events"].is_array()) throw bad("\"events\" must be a list.");
    if (b["events"].size() > kMaxEvents) throw NtError{413, "too_many", "Too many events in one batch."};
    nt->store->add_events(owner, b["events"], now_ms());
    send_json(res, 200, {{"ok", true}});
  }));

  server.Get(base + "/presence", guarded(nt, [nt](const httplib::Request&, httplib::Response& res,
                                                  const std::string& owner) {
    auto p = nt->store->presence(owner, now_ms());
    send_json(res, 200, {{"active", p ? *p : Json(nullptr)}});
  }));

  // Hand-off: the caller's open call, with what a device needs to take it over (its key stays on
  // the device that started it, so only the session is named).
  server.Post(base + "/handoff", guarded(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                  const std::string& owner) {
    body_object(req);
    auto p = nt->store->presence(owner, now_ms());
    if (!p) throw NtError{404, "no_call", "No call is running on another device."};
    send_json(res, 200, {{"session", *p}});
  }));

  server.Get(call, guarded(nt, for_call(nt, [nt](const httplib::Request&, httplib::Response& res,
                                                 const std::string& id) {
    send_json(res, 200, nt->store->status(id, now_ms()));
  })));

  server.Patch(call, guarded(nt, for_call(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                   const std::string& id) {
    std::string client = id_of(body_object(req), "client_id");
    if (client.empty()) throw bad("\"client_id\" is required.");
    send_json(res, 200, nt->store->attach_client(id, client, now_ms()));
  })));

  server.Post(call + "/heartbeat", guarded(nt, for_call(nt, [nt](const httplib::Request& req,
                                                                 httplib::Response& res, const std::string& id) {
    body_object(req);
    nt->store->heartbeat(id, now_ms());
    send_json(res, 200, {{"ok", true}});
  })));

  server.Post(call + "/consent", guarded(nt, for_call(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                               const std::string& id) {
    Json b = body_object(req);
    std::string version = text_of(b, "notice_version", 32);
    if (version.empty()) version = "v1";
    if (b.contains("spoken") && !b["spoken"].is_boolean()) throw bad("\"spoken\" must be true or false.");
    nt->store->consent(id, version, b.value("spoken", false), now_ms());
    send_json(res, 200, {{"ok", true}});
  })));

  server.Post(call + "/segment", guarded(nt, for_call(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                               const std::string& id) {
    Json b = body_object(req);
    std::string text = text_of(b, "text", kMaxText, true);
    int64_t seq = whole(b, "seq", 1, 1000000000);
    int64_t at = b.contains("at_ms") ? whole(b, "at_ms", 0, int64_t{1} << 40) : 0;
    send_json(res, 200, nt->store->segment(id, seq, text, at, now_ms()));
  })));

  server.Get(call + "/segments", guarded(nt, for_call(nt, [nt](const httplib::Request&, httplib::Response& res,
                                                               const std::string& id) {
    send_json(res, 200, {{"items", nt->store->segments(id)}});
  }, false)));

  server.Post(call + "/draft", guarded(nt, for_call(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                             const std::string& id) {
    Json b = body_object(req);
    Json d = {{"summary", text_of(b, "summary", kMaxText, true)},
              {"notes", text_of(b, "notes", kMaxText)},
              {"facts", facts_of(b)}};
    nt->store->draft(id, d, now_ms());
    send_json(res, 200, {{"ok", true}});
  })));

  server.Post(call + "/end", guarded(nt, for_call(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                           const std::string& id) {
    Json b = body_object(req);
    if (b.contains("discard") && !b["discard"].is_boolean()) throw bad("\"discard\" must be true or false.");
    Json clean = {{"summary", text_of(b, "summary", kMaxText, !b.value("discard", false))},
                  {"notes", text_of(b, "notes", kMaxText)},
                  {"facts", facts_of(b)},
                  {"discard", b.value("discard", false)}};
    std::string client = id_of(b, "client_id");
    if (!client.empty()) clean["client_id"] = client;
    std::string outcome = text_of(b, "outcome", 40);
    if (!outcome.empty()) clean["outcome"] = outcome;
    // When the call was and how long it ran (a device-only call is ended through a later session).
    if (b.contains("started_ms")) clean["started_ms"] = whole(b, "started_ms", 0, int64_t{1} << 45);
    if (b.contains("duration_ms")) clean["duration_ms"] = whole(b, "duration_ms", 0, int64_t{7} * 24 * 3600 * 1000);
    if (b.contains("consent") && b["consent"].is_object() && b["consent"].dump().size() <= 1024)
      clean["consent"] = b["consent"];
    send_json(res, 200, nt->store->end(id, clean, now_ms()));
  })));

  // Filing an unfiled note on a client; like archive, its owner needs no call key.
  server.Post(call + "/file", guarded(nt, for_call(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                            const std::string& id) {
    std::string client = id_of(body_object(req), "client_id");
    if (client.empty()) throw bad("\"client_id\" is required.");
    send_json(res, 200, nt->store->file_note(id, client, now_ms()));
  }, false)));

  server.Post(call + "/archive", guarded(nt, for_call(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                               const std::string& id) {
    body_object(req);
    send_json(res, 200, nt->store->archive(id, true, now_ms()));
  }, false)));

  server.Post(call + "/restore", guarded(nt, for_call(nt, [nt](const httplib::Request& req, httplib::Response& res,
                                                               const std::string& id) {
    body_object(req);
    send_json(res, 200, nt->store->archive(id, false, now_ms()));
  }, false)));

  // Any other path under the note-taker's prefix is a clear 404, not the page's index.
  auto unknown = guarded(nt, [](const httplib::Request&, httplib::Response&, const std::string&) {
    throw NtError{404, "unknown_session", "There is no such call."};
  });
  server.Get(base + "/.*", unknown);
  server.Post(base + "/.*", unknown);
  server.Patch(base + "/.*", unknown);
}

}  // namespace

KIV_STANDIN_MODULE(notetaker, "notetaker", register_notetaker);
