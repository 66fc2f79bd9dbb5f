/*
 * Looks for a newer version in a list of feeds and fetches its package. The constructor throws on
 * an unusable endpoint, key or running version, so later calls can rely on key_ and current_.
 * check() returns an UpdateInfo whose url and signature download() then uses, and download() hands
 * out the bytes only once minisign_verify() accepts them. Both block in http_get(), which obeys
 * the shared cancel flag and a size limit.
 */
#include "framework/updater.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "framework/url.h"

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

Answer http_get(const std::string& url, const char* accept, size_t limit, std::chrono::seconds timeout,
                const std::atomic<bool>* cancel) {
  CURL* curl = curl_easy_init();
  if (!curl) throw UpdateError("cannot make HTTP requests");
  Body body{{}, limit};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  if (accept) headers = curl_slist_append(headers, (std::string("Accept: ") + accept).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kiv-desktop");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Gives up after 60 seconds below one byte a second, so a stalled transfer need not wait for the
  // total timeout.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // Progress is off by default, and on_progress would then not be called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
  CURLcode rc = curl_easy_perform(curl);
  Answer a;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  // Freed before the throws below, since nothing else releases these handles. curl does not copy
  // the header list, so it had to last through the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Tested before rc, which is then a write error whose text would hide the real reason.
  if (body.too_big) throw UpdateError("the answer from " + url + " is larger than " + std::to_string(limit) + " bytes");
  if (rc != CURLE_OK) throw UpdateError(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  a.body = std::move(body.data);
  return a;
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
    // Checks the filled-in address, the same one check() will request.
    auto u = parse_url(endpoint_url(e));
    if (!u || (u->scheme != "https" && u->scheme != "http") || u->host.empty())
      throw UpdateError("the update feed must be an http or https address: " + e);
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
  // Parsing without exceptions lets bad JSON end as an UpdateError, the type check() catches to go
  // on to the next feed.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw UpdateError("the update feed is not a JSON object");
  if (!j.contains("version") || !j["version"].is_string()) throw UpdateError("the update feed names no version");
  UpdateInfo info;
  info.version = j["version"].get<std::string>();
  auto v = SemVer::parse(info.version);
  if (!v) throw UpdateError("the update feed's version is not a semantic version: " + info.version);
  // Settled before the package is looked at, so a feed with nothing newer need not list this
  // platform. When 1.3.0-rc.1 is running, a feed with 1.3.0 goes on and one with 1.2.9 ends here.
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
  // The signature comes from the feed but the key from the configuration, so a feed cannot vouch
  // for a package with a key of its own.
  auto r = minisign_verify(a.body, update.signature, key_);
  if (!r.ok) throw UpdateError(r.error);
  // a.body is a member, not a local variable, so without std::move the whole package would be
  // copied.
  return std::move(a.body);
}

}  // namespace kiv::framework
