// The HTTP client service: the page's HTTP requests performed natively with libcurl, limited to an
// allow-list of URL patterns. Anything off the list is refused before a byte is sent.
//
// Commands:
//   net.prepare {request: {method, url, headers: [[name, value]...], body: text|bytes|null}}
//               -> id (integer); checks the allow-list and the request's form, sends nothing yet
//   net.send    {id} -> {status, statusText, url, headers: [[name, value]...], id}
//   net.read    {id} -> the body as base64 text (then the request is forgotten)
//   net.abort   {id} -> null (stops a request in flight)
//   net.discard {id} -> null (drops a received body)
// Cookies of these requests are read from the jar once at start and written back at exit.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace kiv::framework {

// One allow-list entry: "https://host/*" (every path of an origin) or an exact URL.
struct UrlPattern {
  std::string scheme, host;
  int port = -1;  // -1: the scheme's default
  std::optional<std::string> exact_path;  // unset: any path (and any query)

  static std::optional<UrlPattern> parse(const std::string& pattern);
  bool matches(const std::string& url) const;
};

std::string not_allowed_message(const std::string& url);

class AllowList {
 public:
  explicit AllowList(const std::vector<std::string>& patterns);
  bool allows(const std::string& url) const;
  size_t size() const { return patterns_.size(); }

 private:
  std::vector<UrlPattern> patterns_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What is wrong with a request's method or headers (a line break, a NUL, a name that is no HTTP
// token), or nothing.
std::optional<std::string> request_problem(const HttpRequest& request);

class HttpClient : public Service {
 public:
  // cookie_jar: file where the cookies of these requests persist (empty: kept in memory only).
  HttpClient(AllowList allow, std::filesystem::path cookie_jar = {});
  ~HttpClient() override;
  std::string name() const override { return "http"; }
  void start(App& app) override;
  // Stops every transfer in flight and writes the cookie jar.
  void stop(App& app) override;
  // Writes the cookies in memory to the jar (atomically, private). False on failure.
  bool save_cookies();
  // The bound on one whole transfer, answer included.
  void set_total_timeout(std::chrono::milliseconds t) { total_timeout_ = t; }

  // Performs one request (blocking). Throws CommandError when refused or when it fails.
  HttpResponse perform(const HttpRequest& request, const std::atomic<bool>* cancel = nullptr);
  const AllowList& allow_list() const { return allow_; }

 private:
  struct Pending;
  AllowList allow_;
  void load_cookies();
  std::filesystem::path cookie_jar_;
  std::chrono::milliseconds total_timeout_{std::chrono::minutes(5)};
  bool stopping_ = false;
  std::mutex mu_;
  uint64_t next_rid_ = 1;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  struct Share;
  Share* share();
  std::once_flag share_once_;
  std::atomic<bool> share_made_{false};
  std::unique_ptr<Share> share_;
  std::string share_error_;
};

}  // namespace kiv::framework
