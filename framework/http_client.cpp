#include "framework/http_client.h"

#include <curl/curl.h>

#include <cstring>

#include "framework/args.h"
#include "framework/base64.h"
#include "framework/url.h"

namespace kiv::framework {

namespace {
int default_port(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}
}  // namespace

std::optional<UrlPattern> UrlPattern::parse(const std::string& pattern) {
  bool wildcard = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, "/*") == 0;
  auto url = parse_url(wildcard ? pattern.substr(0, pattern.size() - 1) : pattern);
  if (!url || url->host.empty() || url->host.find('*') != std::string::npos || url->has_userinfo || url->query ||
      url->fragment)
    return std::nullopt;
  UrlPattern p;
  p.scheme = url->scheme;
  p.host = url->host;
  p.port = url->port == -1 ? default_port(url->scheme) : url->port;
  if (wildcard) {
    if (url->path != "/") return std::nullopt;  // only origin-wide wildcards
  } else {
    p.exact_path = url->path.empty() ? "/" : url->path;
  }
  return p;
}

bool UrlPattern::matches(const std::string& text) const {
  auto url = parse_url(text);
  if (!url || url->has_userinfo || url->host.empty()) return false;
  int port = url->port == -1 ? default_port(url->scheme) : url->port;
  if (url->scheme != scheme || url->host != host || port != this->port) return false;
  if (!exact_path) return true;
  return (url->path.empty() ? "/" : url->path) == *exact_path && !url->query && !url->fragment;
}

AllowList::AllowList(const std::vector<std::string>& patterns) {
  for (auto& s : patterns)
    if (auto p = UrlPattern::parse(s)) patterns_.push_back(*p);
}

bool AllowList::allows(const std::string& url) const {
  for (auto& p : patterns_)
    if (p.matches(url)) return true;
  return false;
}

struct HttpClient::Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks[data].unlock(); }
  Share() {
    handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
  }
  ~Share() { curl_share_cleanup(handle); }
};

struct HttpClient::Pending {
  HttpRequest request;
  std::atomic<bool> cancel{false};
  std::optional<HttpResponse> response;
};

HttpClient::HttpClient(AllowList allow, std::filesystem::path cookie_jar)
    : allow_(std::move(allow)), cookie_jar_(std::move(cookie_jar)) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  share_ = std::make_unique<Share>();
}

HttpClient::~HttpClient() { share_.reset(); }

namespace {
size_t on_body(char* ptr, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(ptr, size * n);
  return size * n;
}
size_t on_header(char* ptr, size_t size, size_t n, void* user) {
  auto* r = static_cast<HttpResponse*>(user);
  std::string line(ptr, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after a redirect or 100-continue) starts a new header set.
    r->headers.clear();
    auto sp = line.find(' ');
    auto sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
    r->status_text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    r->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}
}  // namespace

HttpResponse HttpClient::perform(const HttpRequest& req, const std::atomic<bool>* cancel) {
  if (!allow_.allows(req.url)) throw CommandError("url not allowed on the configured scope: " + req.url);
  CURL* curl = curl_easy_init();
  if (!curl) throw CommandError("http client unavailable");
  HttpResponse resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, cookie_jar_.empty() ? "" : cookie_jar_.c_str());
  if (!cookie_jar_.empty()) curl_easy_setopt(curl, CURLOPT_COOKIEJAR, cookie_jar_.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Redirects are not followed: a redirect could leave the allow-list after the check above.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &resp.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &resp);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
  char* eff = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff);
  resp.url = eff ? eff : req.url;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);  // writes the cookie jar
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw CommandError("request canceled");
  if (rc != CURLE_OK) throw CommandError(std::string("error sending request: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  return resp;
}

void HttpClient::start(App& app) {
  auto rid_of = [](const Invocation& inv) { return required_uint_arg(inv, "rid"); };
  app.command("plugin:http|fetch", CommandKind::async, [this](Invocation& inv) -> Json {
    const Json& cfg = required_object_arg(inv, "clientConfig");
    auto p = std::make_shared<Pending>();
    p->request.url = cfg.value("url", "");
    p->request.method = cfg.value("method", "GET");
    for (auto& c : p->request.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (auto h = cfg.find("headers"); h != cfg.end() && !h->is_null()) {
      if (!h->is_array())
        throw CommandError(argument_error_message(inv.command, "clientConfig", "headers must be [name, value] text pairs"));
      for (auto& pair : *h) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          throw CommandError(argument_error_message(inv.command, "clientConfig", "headers must be [name, value] text pairs"));
        p->request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    // The body: text as it is, or an array of byte values.
    if (auto d = cfg.find("data"); d != cfg.end() && !d->is_null()) {
      if (d->is_string()) {
        p->request.body = d->get<std::string>();
      } else if (d->is_array()) {
        for (auto& b : *d) {
          if (!b.is_number_unsigned() || b.get<unsigned>() > 255)
            throw CommandError(argument_error_message(inv.command, "clientConfig", "data bytes must be 0 to 255"));
          p->request.body.push_back(static_cast<char>(b.get<unsigned>()));
        }
      } else {
        throw CommandError(argument_error_message(inv.command, "clientConfig", "data must be text, bytes or null"));
      }
    }
    if (!allow_.allows(p->request.url)) throw CommandError("url not allowed on the configured scope: " + p->request.url);
    std::lock_guard lock(mu_);
    uint64_t rid = next_rid_++;
    pending_[rid] = p;
    return rid;
  });
  app.command("plugin:http|fetch_send", CommandKind::async, [this, rid_of](Invocation& inv) -> Json {
    uint64_t rid = rid_of(inv);
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(rid);
      if (it == pending_.end()) throw CommandError("unknown request id");
      p = it->second;
    }
    HttpResponse r;
    try {
      r = perform(p->request, &p->cancel);
    } catch (...) {
      std::lock_guard lock(mu_);
      pending_.erase(rid);
      throw;
    }
    Json headers = Json::array();
    for (auto& [k, v] : r.headers) headers.push_back({k, v});
    Json reply = {{"status", r.status}, {"statusText", r.status_text}, {"url", r.url}, {"headers", headers}, {"rid", rid}};
    p->response = std::move(r);
    return reply;
  });
  app.command("plugin:http|fetch_read_body", CommandKind::async, [this, rid_of](Invocation& inv) -> Json {
    uint64_t rid = rid_of(inv);
    std::lock_guard lock(mu_);
    auto it = pending_.find(rid);
    if (it == pending_.end() || !it->second->response) throw CommandError("unknown request id");
    Json reply = base64_encode(it->second->response->body);
    pending_.erase(it);
    return reply;
  });
  auto drop = [this, rid_of](Invocation& inv) -> Json {
    uint64_t rid = rid_of(inv);
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(rid); it != pending_.end()) {
      it->second->cancel = true;
      pending_.erase(it);
    }
    return nullptr;
  };
  app.command("plugin:http|fetch_cancel", CommandKind::sync, drop);
  app.command("plugin:http|fetch_cancel_body", CommandKind::sync, drop);
}

}  // namespace kiv::framework
