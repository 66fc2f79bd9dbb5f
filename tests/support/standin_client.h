// The one HTTP client of the stand-in's route tests: kiv-standin started on loopback
// (StandinProcess) with requests that carry the page's publishable key and a bearer token.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/standin_process.h"

namespace kiv::test {

// The key the page sends as "apikey" (the stand-in's default).
inline const std::string kStandinKey = "kiv-standin-publishable-key-000000000000000000";

inline int status_of(const httplib::Result& r) { return r ? r->status : -1; }
inline nlohmann::json json_of(const httplib::Result& r) {
  return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
}

class StandinClient : public StandinProcess {
 public:
  using StandinProcess::StandinProcess;

  httplib::Client client(int read_timeout_s = 10) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    c.set_read_timeout(read_timeout_s);
    return c;
  }
  static httplib::Headers headers(const std::string& token, bool with_key = true) {
    httplib::Headers h;
    if (with_key) h.emplace("apikey", kStandinKey);
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return h;
  }

  // Any request; a body is sent as JSON.
  httplib::Result raw(const std::string& method, const std::string& path, const std::string& body,
                      const httplib::Headers& h, int read_timeout_s = 10) const {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = h;
    req.body = body;
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
      req.set_header("Content-Type", "application/json");
    return client(read_timeout_s).send(req);
  }
  httplib::Result post(const std::string& path, const nlohmann::json& body, const std::string& token = {},
                       bool with_key = true, const httplib::Headers& extra = {}) const {
    auto h = headers(token, with_key);
    h.insert(extra.begin(), extra.end());
    return client().Post(path.c_str(), h, body.dump(), "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& token = {}, const httplib::Headers& extra = {}) const {
    auto h = headers(token, true);
    h.insert(extra.begin(), extra.end());
    return client().Get(path.c_str(), h);
  }
  httplib::Result put(const std::string& path, const nlohmann::json& body, const std::string& token) const {
    return client().Put(path.c_str(), headers(token, true), body.dump(), "application/json");
  }

  // A new email account; gives the session (access_token, refresh_token, user).
  nlohmann::json sign_up(const std::string& email, const std::string& password = "a long password",
                         const nlohmann::json& data = {{"first_name", "Dana"}}) const {
    auto r = post("/auth/v1/signup", {{"email", email}, {"password", password}, {"data", data}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return r && r->status == 200 ? json_of(r) : nlohmann::json();
  }
};

}  // namespace kiv::test
