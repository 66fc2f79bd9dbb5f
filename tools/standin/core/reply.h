// Answers every area sends: JSON with CORS for the page, errors as {"error": sentence, "code":
// word}, the bearer token of a request, preflights, and one wrapper that turns an area's refusals
// and faults into answers (a fault's text goes to the log, never to the client).
#pragma once

#include <functional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace kiv::standin {

// A refusal: the handler throws it, guarded() answers {"error": message, "code": code, ...extra}.
struct HttpError {
  int status;
  std::string code;
  std::string message;
  nlohmann::json extra = nlohmann::json::object();
};

// The code word for a status when an area names none ("not_found" for 404, ...).
const char* code_for_status(int status);

// The page inside the desktop shell has its own origin, so every answer it reads carries CORS.
void allow_cross_origin(httplib::Response& res);
// A JSON answer: CORS, "application/json; charset=utf-8" (with the charset named, cpp-httplib
// leaves it uncompressed: on loopback its brotli costs seconds per megabyte and saves nothing),
// and bytes that are not UTF-8 replaced.
void send_json(httplib::Response& res, int status, const nlohmann::json& body);
void send_error(httplib::Response& res, const HttpError& e);
void send_error(httplib::Response& res, int status, const std::string& message);

// The token of "Authorization: Bearer TOKEN", or "".
std::string bearer(const httplib::Request& req);

// Answers CORS preflights (OPTIONS) for paths matching `pattern` with the headers the page sends.
// Routes left out (the model store's control route) get no preflight, so no web page can call them.
void allow_preflight(httplib::Server& server, const std::string& pattern);

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
// Runs `h`; an HttpError becomes its answer, any other exception is logged as "kiv-standin:
// AREA: what" and answered 500 {"error": failure, "code": "server_error"}.
httplib::Server::Handler guarded(std::string area, std::string failure, Handler h);

}  // namespace kiv::standin
