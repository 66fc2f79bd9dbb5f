#include "framework/http_client.h"

#include <cctype>
#include <cstring>

#include "framework/args.h"
#include "framework/base64.h"
#include "framework/url.h"
#include "framework/window_state.h"
#include "platform/lazy_curl.h"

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
  // A star in the host is refused, so there are no subdomain wildcards. Query and fragment are
  // refused because a pattern has no field to compare them with.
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
  // A URL with userinfo never matches, even when its host is on the list.
  if (!url || url->has_userinfo || url->host.empty()) return false;
  int port = url->port == -1 ? default_port(url->scheme) : url->port;
  if (url->scheme != scheme || url->host != host || port != this->port) return false;
  // An origin-wide pattern accepts whatever path, query and fragment follow.
  if (!exact_path) return true;
  return (url->path.empty() ? "/" : url->path) == *exact_path && !url->query && !url->fragment;
}

// A pattern that does not parse is dropped silently, which can only narrow the list. An empty list
// allows nothing, and size() counts the patterns kept.
AllowList::AllowList(const std::vector<std::string>& patterns) {
  for (auto& s : patterns)
    if (auto p = UrlPattern::parse(s)) patterns_.push_back(*p);
}

std::string not_allowed_message(const std::string& url) {
  return "this program may not send requests to " + url;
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
    handle = libcurl::share_init();
    libcurl::share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    libcurl::share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    libcurl::share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    libcurl::share_setopt(handle, CURLSHOPT_USERDATA, this);
  }
  ~Share() { libcurl::share_cleanup(handle); }
};

namespace {
bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}
bool is_token(const std::string& s) {
  if (s.empty()) return false;
  // High bytes are refused before isalnum sees them, because its answer for them depends on the
  // locale.
  for (unsigned char c : s)
    if (c >= 0x80 || !is_token_char(c)) return false;
  return true;
}
}  // namespace

std::optional<std::string> request_problem(const HttpRequest& req) {
  // libcurl writes these as they are; a line break would let the page add headers or requests.
  if (!is_token(req.method)) return "the method is not a valid HTTP method: " + req.method;
  for (auto& [name, value] : req.headers) {
    if (!is_token(name)) return "the header name is not valid: " + name;
    for (unsigned char c : value)
      if (c == '\r' || c == '\n' || c == 0) return "the value of header " + name + " holds a line break or a NUL";
  }
  return std::nullopt;
}

// Held by shared_ptr, since net.abort may erase the table entry while net.send is still using the
// object. The flag is atomic because it is set by one command and read inside another's transfer.
struct HttpClient::Pending {
  HttpRequest request;
  std::atomic<bool> cancel{false};
  std::optional<HttpResponse> response;
};

HttpClient::HttpClient(AllowList allow, std::filesystem::path cookie_jar)
    : allow_(std::move(allow)), cookie_jar_(std::move(cookie_jar)) {}

// The cookie store shared by all requests is made, and the jar read into it, with the first
// request: a run that sends none never loads libcurl. Null (with share_error_) when libcurl
// cannot be loaded.
HttpClient::Share* HttpClient::share() {
  std::call_once(share_once_, [this] {
    try {
      share_ = std::make_unique<Share>();
      load_cookies();
    } catch (const std::exception& e) {
      share_.reset();
      share_error_ = e.what();
    }
    share_made_ = true;
  });
  return share_.get();
}

HttpClient::~HttpClient() { share_.reset(); }

void HttpClient::load_cookies() {
  // Read once; from here on the cookies live in memory until save_cookies().
  std::error_code ec;
  if (cookie_jar_.empty() || !std::filesystem::exists(cookie_jar_, ec)) return;
  CURL* curl = libcurl::easy_init();
  if (!curl) return;
  libcurl::easy_setopt(curl, CURLOPT_SHARE, share_->handle);
  libcurl::easy_setopt(curl, CURLOPT_COOKIEFILE, cookie_jar_.c_str());
  libcurl::easy_setopt(curl, CURLOPT_COOKIELIST, "RELOAD");
  libcurl::easy_cleanup(curl);
}

bool HttpClient::save_cookies() {
  if (cookie_jar_.empty()) return false;
  // No request was made, so the jar on disk still holds exactly what this run knows.
  if (!share_made_) return true;
  if (!share_) return false;
  CURL* curl = libcurl::easy_init();
  if (!curl) return false;
  libcurl::easy_setopt(curl, CURLOPT_SHARE, share_->handle);
  libcurl::easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_slist* list = nullptr;
  libcurl::easy_getinfo(curl, CURLINFO_COOKIELIST, &list);
  std::string text = "# Netscape HTTP Cookie File\n";
  for (curl_slist* l = list; l; l = l->next) text += std::string(l->data) + "\n";
  libcurl::slist_free_all(list);
  libcurl::easy_cleanup(curl);
  return write_file_atomically(cookie_jar_, text);
}

void HttpClient::stop(App&) {
  {
    // Exit must not wait for a transfer that hangs: every one in flight gives up at once.
    std::lock_guard lock(mu_);
    // Set under the same lock that net.prepare takes: a request is either in the table and
    // cancelled here, or is refused afterwards.
    stopping_ = true;
    for (auto& [rid, p] : pending_) p->cancel = true;
  }
  save_cookies();
}

namespace {
// Returning a count other than the one received would make libcurl abort the transfer; the same
// holds for on_header.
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
    // The text after the second space is the reason: "HTTP/1.1 404 Not Found" gives "Not Found". A
    // line without a second space gives an empty text.
    auto sp = line.find(' ');
    auto sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
    r->status_text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    // If the value is all blanks, the search returns npos and the erase empties it.
    value.erase(0, value.find_first_not_of(" \t"));
    r->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}
// A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. Without a flag the transfer
// cannot be cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}
}  // namespace

HttpResponse HttpClient::perform(const HttpRequest& req, const std::atomic<bool>* cancel) {
  if (!allow_.allows(req.url)) throw CommandError(not_allowed_message(req.url));
  if (auto problem = request_problem(req)) throw CommandError(*problem);
  Share* share = this->share();
  if (!share) throw CommandError("the program cannot make HTTP requests: " + share_error_);
  CURL* curl = libcurl::easy_init();
  if (!curl) throw CommandError("the program cannot make HTTP requests right now");
  HttpResponse resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (auto& [k, v] : req.headers) headers = libcurl::slist_append(headers, (k + ": " + v).c_str());
  libcurl::easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  libcurl::easy_setopt(curl, CURLOPT_SHARE, share->handle);
  // The cookie engine on, sharing the jar in memory; the file is read at the first request and
  // written at exit.
  libcurl::easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  libcurl::easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "HEAD") libcurl::easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    libcurl::easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    libcurl::easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  libcurl::easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Redirects are not followed: a redirect could leave the allow-list after the check above.
  libcurl::easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  libcurl::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl::easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  libcurl::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  libcurl::easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  libcurl::easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  libcurl::easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
  libcurl::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  libcurl::easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  libcurl::easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  libcurl::easy_setopt(curl, CURLOPT_WRITEDATA, &resp.body);
  libcurl::easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  libcurl::easy_setopt(curl, CURLOPT_HEADERDATA, &resp);
  libcurl::easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  libcurl::easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  libcurl::easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
  CURLcode rc = libcurl::easy_perform(curl);
  libcurl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
  char* eff = nullptr;
  libcurl::easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff);
  resp.url = eff ? eff : req.url;
  libcurl::slist_free_all(headers);
  libcurl::easy_cleanup(curl);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw CommandError("the request was stopped");
  if (rc == CURLE_OPERATION_TIMEDOUT)
    throw CommandError(std::string("the request took too long: ") + (errbuf[0] ? errbuf : libcurl::easy_strerror(rc)));
  if (rc != CURLE_OK) throw CommandError(std::string("the request failed: ") + (errbuf[0] ? errbuf : libcurl::easy_strerror(rc)));
  return resp;
}

void HttpClient::start(App& app) {
  auto rid_of = [](const Invocation& inv) { return required_uint_arg(inv, "id"); };
  // Preparing and reading do no I/O: they run at once, never queued behind transfers.
  app.command("net.prepare", CommandKind::sync, [this](Invocation& inv) -> Json {
    const Json& cfg = required_object_arg(inv, "request");
    auto p = std::make_shared<Pending>();
    p->request.url = cfg.value("url", "");
    p->request.method = cfg.value("method", "GET");
    // perform() compares method names in capitals, so "post" must become "POST" here.
    for (auto& c : p->request.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (auto h = cfg.find("headers"); h != cfg.end() && !h->is_null()) {
      if (!h->is_array())
        throw CommandError(argument_error_message(inv.command, "request", "headers must be a list of [name, value] texts"));
      for (auto& pair : *h) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          throw CommandError(argument_error_message(inv.command, "request", "headers must be a list of [name, value] texts"));
        p->request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    // The body: text as it is, or an array of byte values.
    if (auto d = cfg.find("body"); d != cfg.end() && !d->is_null()) {
      if (d->is_string()) {
        p->request.body = d->get<std::string>();
      } else if (d->is_array()) {
        for (auto& b : *d) {
          if (!b.is_number_unsigned() || b.get<unsigned>() > 255)
            throw CommandError(argument_error_message(inv.command, "request", "body bytes must be 0 to 255"));
          p->request.body.push_back(static_cast<char>(b.get<unsigned>()));
        }
      } else {
        throw CommandError(argument_error_message(inv.command, "request", "body must be text, bytes or null"));
      }
    }
    // Refused before it gets an id, so the table holds only requests that passed both checks.
    if (!allow_.allows(p->request.url)) throw CommandError(not_allowed_message(p->request.url));
    if (auto problem = request_problem(p->request)) throw CommandError(argument_error_message(inv.command, "request", *problem));
    std::lock_guard lock(mu_);
    if (stopping_) throw CommandError("the program is closing");
    uint64_t rid = next_rid_++;
    pending_[rid] = p;
    return rid;
  });
  app.command("net.send", CommandKind::async, [this, rid_of](Invocation& inv) -> Json {
    uint64_t rid = rid_of(inv);
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(rid);
      if (it == pending_.end()) throw CommandError("no request has this id");
      // This copy keeps the request alive without the lock, so other commands can run, and
      // net.abort can erase the entry, during the transfer.
      p = it->second;
    }
    HttpResponse r;
    try {
      r = perform(p->request, &p->cancel);
    } catch (...) {
      std::lock_guard lock(mu_);
      // A failed request is forgotten at once. If net.abort has already removed it, the erase does
      // nothing.
      pending_.erase(rid);
      throw;
    }
    Json headers = Json::array();
    // A list of pairs keeps the order and repeated names such as Set-Cookie, which an object would
    // merge.
    for (auto& [k, v] : r.headers) headers.push_back({k, v});
    Json reply = {{"status", r.status}, {"statusText", r.status_text}, {"url", r.url}, {"headers", headers}, {"id", rid}};
    p->response = std::move(r);
    return reply;
  });
  app.command("net.read", CommandKind::sync, [this, rid_of](Invocation& inv) -> Json {
    uint64_t rid = rid_of(inv);
    std::lock_guard lock(mu_);
    auto it = pending_.find(rid);
    if (it == pending_.end() || !it->second->response) throw CommandError("no answered request has this id");
    Json reply = base64_encode(it->second->response->body);
    // A body can be read once; a second read finds no such id.
    pending_.erase(it);
    return reply;
  });
  // Serves both commands: the flag stops a running transfer, and the erase frees a body already
  // received. An unknown id is no error, as the request may have failed or been read already.
  auto drop = [this, rid_of](Invocation& inv) -> Json {
    uint64_t rid = rid_of(inv);
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(rid); it != pending_.end()) {
      it->second->cancel = true;
      pending_.erase(it);
    }
    return nullptr;
  };
  app.command("net.abort", CommandKind::sync, drop);
  app.command("net.discard", CommandKind::sync, drop);
}

}  // namespace kiv::framework
