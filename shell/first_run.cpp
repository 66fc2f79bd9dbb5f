/*
 * Picks the address a launch opens and rewrites the welcome address so that it carries this
 * program's medium value. first_run_start looks at two files on disk and asks first_run_url for an
 * address only on a first run; a nullopt from there leaves the configured address in place. The
 * marker is written last, because it would otherwise hide the first run it records.
 */
#include "shell/first_run.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "framework/url.h"
#include "framework/window_state.h"

namespace kiv::shell {

namespace fs = std::filesystem;

namespace {
// The medium value the welcome page's analytics know the desktop program by.
constexpr const char* kFirstRunMedium = "windows";

std::string decoded_name(const std::string& pair) {
  std::string name = pair.substr(0, pair.find('='));
  gchar* d = g_uri_unescape_string(name.c_str(), nullptr);
  // GLib returns null for a malformed escape such as "%zz"; the raw name is then compared instead.
  std::string out = d ? d : name;
  g_free(d);
  for (auto& c : out)
    if (c == '+') c = ' ';
  return out;
}
}  // namespace

std::optional<std::string> first_run_url(const std::string& desktop_web_json, const NavigationPolicy& policy) {
  if (desktop_web_json.empty()) return std::nullopt;
  auto j = nlohmann::json::parse(desktop_web_json, nullptr, false);
  if (!j.is_object() || !j.contains("firstRun") || !j["firstRun"].is_string()) return std::nullopt;
  std::string url = j["firstRun"].get<std::string>();
  auto u = framework::parse_url(url);
  if (!u || u->scheme != "https" || !policy.allowed(url)) return std::nullopt;
  // Rebuild the query: every pair but utm_medium, in order, then ours.
  std::string fragment;
  // The fragment is cut off before the query is looked for, since a '?' after the '#' belongs to
  // the fragment.
  if (auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  std::string query;
  if (auto q = url.find('?'); q != std::string::npos) {
    query = url.substr(q + 1);
    url.erase(q);
  }
  std::string kept;
  size_t start = 0;
  // For "a=1&utm_medium=x&b=2" this keeps "a=1&b=2", and the result ends in
  // "?a=1&b=2&utm_medium=windows". Empty pairs, as in "a=1&&b=2", are dropped.
  while (start <= query.size() && !query.empty()) {
    size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!pair.empty() && decoded_name(pair) != "utm_medium") kept += (kept.empty() ? "" : "&") + pair;
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  kept += std::string(kept.empty() ? "" : "&") + "utm_medium=" + kFirstRunMedium;
  return url + "?" + kept + fragment;
}

std::string first_run_start(const fs::path& user_folder, const fs::path& window_state_file, const std::string& configured,
                            const std::string& desktop_web_json, const NavigationPolicy& policy) {
  std::error_code ec;
  fs::path marker = user_folder / ".first-run-done";
  bool marked = fs::exists(marker, ec);
  // A user with saved window state but no marker is not new, yet still gets the marker below.
  bool first = !marked && !fs::exists(window_state_file, ec);
  std::string start = configured;
  if (first)
    if (auto u = first_run_url(desktop_web_json, policy)) start = *u;
  if (!marked) framework::write_file_atomically(marker, "1");
  return start;
}

}  // namespace kiv::shell
