#include "framework/updater.h"

#include <map>

#include <nlohmann/json.hpp>

#include "framework/url.h"
#include "platform/lazy_curl.h"

namespace kiv::framework {

namespace {

struct Body {
  std::string data;
  size_t limit;
  bool too_big = false;
};

size_t on_body(char* ptr, size_t size, size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  // Returning 0 makes curl abort the transfer; too_big records why. With a limit of 10 and 8 bytes
  // held, a chunk of 2 is taken and one of 3 is refused.
  if (b->data.size() + size * n > b->limit) {
    b->too_big = true;
    return 0;
  }
  b->data.append(ptr, size * n);
  return size * n;
}

struct Answer {
  long status = 0;
  std::string body;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}

// Plain http only to this machine (tests, a local mirror); everything else must be https.
bool transport_allowed(const std::string& url) {
  auto u = parse_url(url);
  if (!u || u->host.empty()) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && is_loopback_host(u->host);
}

Answer http_get_once(const std::string& url, const char* accept, size_t limit, std::chrono::seconds timeout,
                     const std::atomic<bool>* cancel, std::string* redirect) {
  CURL* curl = nullptr;
  try {
    curl = libcurl::easy_init();
  } catch (const std::exception& e) {
    throw UpdateError(e.what());
  }
  if (!curl) throw UpdateError("cannot make HTTP requests");
  Body body{{}, limit};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  if (accept) headers = libcurl::slist_append(headers, (std::string("Accept: ") + accept).c_str());
  libcurl::easy_setopt(curl, CURLOPT_URL, url.c_str());
  libcurl::easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  libcurl::easy_setopt(curl, CURLOPT_USERAGENT, "kiv-desktop");
  // Redirects are followed by hand so that every hop passes the transport rule.
  libcurl::easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  libcurl::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  libcurl::easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  libcurl::easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  libcurl::easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  libcurl::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  libcurl::easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  libcurl::easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  libcurl::easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  libcurl::easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  libcurl::easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  libcurl::easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
  CURLcode rc = libcurl::easy_perform(curl);
  Answer a;
  libcurl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  char* location = nullptr;
  if (rc == CURLE_OK && a.status >= 300 && a.status < 400 &&
      libcurl::easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    *redirect = location;
  libcurl::slist_free_all(headers);
  libcurl::easy_cleanup(curl);
  if (body.too_big) throw UpdateError("the answer from " + url + " is larger than " + std::to_string(limit) + " bytes");
  if (rc != CURLE_OK) throw UpdateError(std::string(errbuf[0] ? errbuf : libcurl::easy_strerror(rc)));
  a.body = std::move(body.data);
  return a;
}

Answer http_get(const std::string& url, const char* accept, size_t limit, std::chrono::seconds timeout,
                const std::atomic<bool>* cancel) {
  std::string at = url;
  for (int hops = 0;; ++hops) {
    if (!transport_allowed(at)) throw UpdateError("refused an address that is neither https nor plain http to this machine: " + at);
    std::string next;
    Answer a = http_get_once(at, accept, limit, timeout, cancel, &next);
    if (next.empty()) return a;
    if (hops == 5) throw UpdateError("too many redirects from " + url);
    at = next;
  }
}

// The trusted comment as "key:value" words separated by spaces or tabs; nullopt when a key repeats.
std::optional<std::map<std::string, std::string>> trusted_fields(const std::string& comment) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t end = comment.find_first_of(" \t", i);
    if (end == std::string::npos) end = comment.size();
    std::string word = comment.substr(i, end - i);
    i = end;
    auto colon = word.find(':');
    if (word.empty() || colon == std::string::npos) continue;
    if (!out.emplace(word.substr(0, colon), word.substr(colon + 1)).second) return std::nullopt;
  }
  return out;
}

// The last segment of the package address's path: the file name the release was signed under.
std::string package_file_name(const std::string& url) {
  auto u = parse_url(url);
  std::string path = u ? u->path : std::string();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replace_all(std::string s, const std::string& key, const std::string& value) {
  // Goes on after the inserted text, so a value that contains the key cannot loop forever.
  for (auto p = s.find(key); p != std::string::npos; p = s.find(key, p + value.size())) s.replace(p, key.size(), value);
  return s;
}

}  // namespace

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  if (config_.endpoints.empty()) throw UpdateError("no update feed is configured");
  for (auto& e : config_.endpoints) {
    auto u = parse_url(endpoint_url(e));
    if (!u || (u->scheme != "https" && u->scheme != "http") || u->host.empty())
      throw UpdateError("the update feed must be an http or https address: " + e);
    if (!transport_allowed(endpoint_url(e)))
      throw UpdateError("the update feed must be an https address (plain http only on this machine): " + e);
  }
  std::string error;
  auto key = parse_minisign_key(config_.public_key, &error);
  if (!key) throw UpdateError("the update key cannot be used: " + error);
  key_ = *key;
  auto v = SemVer::parse(config_.current_version);
  if (!v) throw UpdateError("the running version is not a semantic version: " + config_.current_version);
  current_ = *v;
}

std::string Updater::endpoint_url(const std::string& pattern) const {
  std::string s = replace_all(pattern, "{{current_version}}", config_.current_version);
  s = replace_all(s, "{{target}}", config_.target);
  s = replace_all(s, "{{arch}}", config_.arch);
  return replace_all(s, "{{bundle_type}}", config_.bundle_type);
}

std::optional<UpdateInfo> Updater::parse_feed(const std::string& body) const {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw UpdateError("the update feed is not a JSON object");
  if (!j.contains("version") || !j["version"].is_string()) throw UpdateError("the update feed names no version");
  UpdateInfo info;
  info.version = j["version"].get<std::string>();
  auto v = SemVer::parse(info.version);
  if (!v) throw UpdateError("the update feed's version is not a semantic version: " + info.version);
  if (SemVer::compare(*v, current_) <= 0) return std::nullopt;
  if (j.contains("notes") && j["notes"].is_string()) info.notes = j["notes"].get<std::string>();
  if (j.contains("pub_date") && j["pub_date"].is_string()) info.pub_date = j["pub_date"].get<std::string>();
  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object() || !platforms->contains(platform()))
    throw UpdateError("the update feed has no package for " + platform());
  const auto& entry = (*platforms)[platform()];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string())
    throw UpdateError("the update feed's entry for " + platform() + " lacks its url or signature");
  info.url = entry["url"].get<std::string>();
  info.signature = entry["signature"].get<std::string>();
  auto u = parse_url(info.url);
  if (!u || (u->scheme != "https" && u->scheme != "http") || u->host.empty())
    throw UpdateError("the update package's address is not an http or https address: " + info.url);
  if (!transport_allowed(info.url))
    throw UpdateError("the update package's address must be https (plain http only on this machine): " + info.url);
  return info;
}

// The first usable answer wins, even when it says there is nothing newer; a later feed is asked
// only after an UpdateError.
std::optional<UpdateInfo> Updater::check() {
  std::string last_error;
  for (auto& e : config_.endpoints) {
    std::string url = endpoint_url(e);
    try {
      Answer a = http_get(url, "application/json", config_.max_feed_bytes, config_.feed_timeout, config_.cancel.get());
      if (a.status == 204) return std::nullopt;
      if (a.status < 200 || a.status >= 300)
        throw UpdateError("the update feed answered with status " + std::to_string(a.status));
      return parse_feed(a.body);
    } catch (const UpdateError& err) {
      last_error = err.what();
    }
  }
  // The constructor refused an empty list, so at least one feed has failed by now; only the last
  // message is kept.
  throw UpdateError(last_error);
}

std::string Updater::download(const UpdateInfo& update) {
  Answer a = http_get(update.url, "application/octet-stream", config_.max_package_bytes, config_.package_timeout,
                      config_.cancel.get());
  if (a.status < 200 || a.status >= 300)
    throw UpdateError("Download request failed with status: " + std::to_string(a.status));
  auto r = minisign_verify(a.body, update.signature, key_);
  if (!r.ok) throw UpdateError(r.error);
  check_signed_release(r.trusted_comment, update);
  return std::move(a.body);
}

bool is_loopback_host(const std::string& host) {
  std::string h = lower_ascii(host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1") return true;
  // 127.0.0.0/8, written as four decimal parts.
  int parts = 0, value = -1;
  for (char c : h + ".") {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 255) return false;
    } else if (c == '.') {
      if (value < 0 || (parts == 0 && value != 127)) return false;
      ++parts;
      value = -1;
    } else {
      return false;
    }
  }
  return parts == 4;
}

void Updater::check_signed_release(const std::string& trusted_comment, const UpdateInfo& update) const {
  auto fields = trusted_fields(trusted_comment);
  if (!fields) throw UpdateError("the package's signed comment repeats a field: " + trusted_comment);
  auto version = fields->find("version");
  if (version == fields->end())
    throw UpdateError("the package's signature names no version (trusted comment: " + trusted_comment + ")");
  if (version->second != update.version)
    throw UpdateError("the package is signed as version " + version->second + " but the feed announces " + update.version);
  auto signed_version = SemVer::parse(version->second);
  if (!signed_version || SemVer::compare(*signed_version, current_) <= 0)
    throw UpdateError("the package's signed version " + version->second + " is not newer than the running " +
                      config_.current_version);
  auto file = fields->find("file");
  std::string served = package_file_name(update.url);
  if (file == fields->end() || file->second != served)
    throw UpdateError("the package is signed as file " + (file == fields->end() ? std::string("(none)") : file->second) +
                      " but the feed serves " + served);
}

}  // namespace kiv::framework
