/*
 * Builds the JSON answers and CORS headers of the routes. A handler wrapped by guarded either
 * answers itself or throws; a thrown HttpError goes through send_error to send_json, which sets
 * the CORS headers, the status and the body. Errors therefore carry the same headers as successes,
 * and the page can read both. Nothing is kept between requests.
 */
#include "tools/standin/core/reply.h"

#include <cstdio>

#include "tools/standin/core/json.h"

namespace kiv::standin {

const char* code_for_status(int status) {
  switch (status) {
    case 400: return "bad_request";
    case 401: return "not_signed_in";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 409: return "conflict";
    case 413: return "too_large";
    case 421: return "wrong_host";
    case 431: return "headers_too_large";
    // A status without its own word falls in one of two groups: 503 gives "server_error", 422
    // gives "refused".
    default: return status >= 500 ? "server_error" : "refused";
  }
}

void allow_cross_origin(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Expose-Headers", "Content-Range, X-Supabase-Api-Version");
}

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  allow_cross_origin(res);
  res.status = status;
  res.set_content(dump_json(body), "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, const HttpError& e) {
  nlohmann::json body = {{"error", e.message}, {"code", e.code}};
  // Merged last, so a key in extra replaces "error" or "code" of the same name; the default empty
  // object changes nothing.
  if (e.extra.is_object()) body.update(e.extra);
  send_json(res, e.status, body);
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_error(res, HttpError{status, code_for_status(status), message});
}

std::string bearer(const httplib::Request& req) {
  auto h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // The scheme is matched case-sensitively with exactly one space, and "Bearer " with nothing
  // after it counts as no token.
  if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return {};
  return h.substr(prefix.size());
}

void allow_preflight(httplib::Server& server, const std::string& pattern) {
  server.Options(pattern, [](const httplib::Request&, httplib::Response& res) {
    allow_cross_origin(res);
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers",
                   "authorization, apikey, content-type, x-client-info, x-supabase-api-version, prefer, "
                   "accept-profile, content-profile, range, x-notetaker-key, idempotency-key");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
  });
}

httplib::Server::Handler guarded(std::string area, std::string failure, Handler h) {
  // The closure owns the strings and the handler, because it runs long after this call has
  // returned.
  return [area = std::move(area), failure = std::move(failure), h = std::move(h)](const httplib::Request& req,
                                                                                httplib::Response& res) {
    try {
      h(req, res);
    } catch (const HttpError& e) {
      // HttpError does not derive from std::exception, so the clause below would not catch it.
      send_error(res, e);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kiv-standin: %s: %s\n", area.c_str(), e.what());
      send_error(res, HttpError{500, "server_error", failure});
    }
  };
}

}  // namespace kiv::standin
