// The HTTP client service: the page's HTTP requests performed natively with libcurl, limited to an
// allow-list of URL patterns. Anything off the list is refused before a byte is sent.
//
// Commands (all asynchronous):
//   plugin:http|fetch             {clientConfig: {method, url, headers: [[name, value]...], data: text|bytes|null}}
//                                 -> rid (integer); checks the allow-list, sends nothing yet
//   plugin:http|fetch_send        {rid} -> {status, statusText, url, headers: [[name, value]...], rid}
//   plugin:http|fetch_read_body   {rid} -> the body as base64 text (then the request is forgotten)
//   plugin:http|fetch_cancel      {rid} -> null (aborts a request in flight)
//   plugin:http|fetch_cancel_body {rid} -> null (drops a received body)
#pragma once

#include <atomic>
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

class HttpClient : public Service {
 public:
  // cookie_jar: file where the cookies of these requests persist (empty: kept in memory only).
  HttpClient(AllowList allow, std::filesystem::path cookie_jar = {});
  ~HttpClient() override;
  std::string name() const override { return "http"; }
  void start(App& app) override;

  // Performs one request (blocking). Throws CommandError when refused or when it fails.
  HttpResponse perform(const HttpRequest& request, const std::atomic<bool>* cancel = nullptr);
  const AllowList& allow_list() const { return allow_; }

 private:
  struct Pending;
  AllowList allow_;
  std::filesystem::path cookie_jar_;
  std::mutex mu_;
  uint64_t next_rid_ = 1;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  struct Share;
  std::unique_ptr<Share> share_;
};

}  // namespace kiv::framework
