/*
 * Turns the addresses handed over by the desktop into typed requests, and reads the sign-in and
 * link settings from configuration JSON. A payload passes parse_link_payload first;
 * classify_link_url then sorts each address into a note-taker link, a sign-in return or neither.
 * Input that fails a check yields an empty result instead of an exception. The functions share no
 * state, so they need no set-up and no order of calls.
 */
#include "shell/links.h"

#include <algorithm>

namespace kiv::shell {

using nlohmann::json;

// Both keys are present at all times, with null for a missing id.
json NotetakerLink::to_json() const {
  return {{"client_id", client_id ? json(*client_id) : json(nullptr)},
          {"signal_id", signal_id ? json(*signal_id) : json(nullptr)}};
}

// Unlike the link above, a missing field leaves its key out.
json AuthReturn::to_json() const {
  json j = json::object();
  if (code) j["code"] = *code;
  if (state) j["state"] = *state;
  if (error) j["error"] = *error;
  return j;
}

// Checks only length, dash places and hex digits, not the UUID's version or variant. Upper case is
// folded, so one id in either case gives the same text.
std::optional<std::string> normalize_uuid(std::string_view t) {
  if (t.size() != 36) return std::nullopt;
  std::string out(t);
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  return out;
}

// Reverses the dot-separated parts of the client id: with suffix ".apps.example.com",
// "123456-abc.apps.example.com" (27 characters, the shortest accepted) becomes
// "com.example.apps.123456-abc".
std::optional<std::string> google_redirect_scheme(std::string_view id, std::string_view suffix) {
  if (id.size() < 27 || id.size() < suffix.size() || id.substr(id.size() - suffix.size()) != suffix)
    return std::nullopt;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part, which no dot follows, is pushed too.
  for (size_t i = 0; i <= id.size(); ++i) {
    if (i == id.size() || id[i] == '.') {
      parts.push_back(id.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty() || it != parts.rbegin()) out += '.';
    out += *it;
  }
  return out;
}

// True when only zeros stand before the first dash: "000-abc" matches, "100-abc" and "-abc" do
// not.
bool google_placeholder_id(std::string_view id) {
  size_t dash = id.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  return id.substr(0, dash).find_first_not_of('0') == std::string_view::npos;
}

std::string google_client_id(std::string_view config_json) {
  // With exceptions off, malformed text comes back as a discarded value, tested next.
  json j = json::parse(config_json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  auto it = j.find("iosClientId");
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> desktop_schemes(std::string_view deep_link_json) {
  json j = json::parse(deep_link_json, nullptr, false);
  std::vector<std::string> out;
  if (j.is_discarded() || !j.is_object()) return out;
  auto d = j.find("desktop");
  if (d == j.end()) return out;
  // "desktop" may be one object or an array of them; entries of another shape are skipped.
  auto collect = [&](const json& entry) {
    if (!entry.is_object()) return;
    auto s = entry.find("schemes");
    if (s == entry.end() || !s->is_array()) return;
    for (auto& v : *s)
      if (v.is_string()) out.push_back(v.get<std::string>());
  };
  if (d->is_array())
    for (auto& e : *d) collect(e);
  else
    collect(*d);
  return out;
}

// The derived scheme must also be among the declared desktop schemes, since those are the ones
// registered for links. An empty id fails at the redirect scheme.
bool google_ready(std::string_view google_config_json, std::string_view deep_link_json, std::string_view suffix) {
  std::string id = google_client_id(google_config_json);
  if (google_placeholder_id(id)) return false;
  auto scheme = google_redirect_scheme(id, suffix);
  if (!scheme) return false;
  auto schemes = desktop_schemes(deep_link_json);
  return std::find(schemes.begin(), schemes.end(), *scheme) != schemes.end();
}

}  // namespace kiv::shell

#include <glib.h>

#include "framework/url.h"

namespace kiv::shell {

namespace {
// The first value of each wanted name, percent- and plus-decoded, in query order.
std::optional<std::string> first_param(const std::string& query, const std::string& name) {
  GUriParamsIter iter;
  g_uri_params_iter_init(&iter, query.c_str(), -1, "&", G_URI_PARAMS_WWW_FORM);
  gchar *attr = nullptr, *value = nullptr;
  GError* err = nullptr;
  std::optional<std::string> found;
  // A malformed pair ends the loop with err set; a value found before it still counts. Each pair's
  // strings are owned here and freed on every pass.
  while (g_uri_params_iter_next(&iter, &attr, &value, &err)) {
    if (!found && attr && name == attr) found = value ? value : "";
    g_free(attr);
    g_free(value);
    attr = value = nullptr;
  }
  g_clear_error(&err);
  return found;
}

// The length is in bytes, both bounds included.
bool text_rule(const std::string& s, size_t min, size_t max, std::string_view extra) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (!g_ascii_isalnum(c) && extra.find(c) == std::string_view::npos) return false;
  return true;
}
}  // namespace

LinkRequest classify_link_url(const std::string& url, const std::optional<std::string>& google_scheme) {
  LinkRequest out;
  auto u = framework::parse_url(url);
  if (!u) return out;
  std::string query = u->query.value_or("");
  if (u->scheme == "kivnotetaker" && u->host == "start" && (u->path.empty() || u->path == "/")) {
    NotetakerLink l;
    // A malformed id is dropped, but the link itself still counts.
    if (auto v = first_param(query, "client_id")) l.client_id = normalize_uuid(*v);
    if (auto v = first_param(query, "signal_id")) l.signal_id = normalize_uuid(*v);
    out.link = l;
    return out;
  }
  if (google_scheme && u->scheme == *google_scheme && u->host.empty() && u->path == "/oauth2redirect/google") {
    // A code takes precedence: if it or its state breaks the rules, the error parameter is not
    // consulted and the result stays empty.
    if (auto code = first_param(query, "code")) {
      auto state = first_param(query, "state");
      if (text_rule(*code, 10, 512, "-./_") && state && text_rule(*state, 10, 200, "-_"))
        out.auth = AuthReturn{*code, *state, std::nullopt};
    } else if (auto error = first_param(query, "error")) {
      // An error names its sign-in by the state too; one without could end anyone's sign-in.
      auto state = first_param(query, "state");
      if (text_rule(*error, 1, 64, "_") && state && text_rule(*state, 10, 200, "-_"))
        out.auth = AuthReturn{std::nullopt, *state, *error};
    }
  }
  return out;
}

std::optional<std::vector<std::string>> parse_link_payload(const std::string& payload) {
  json j = json::parse(payload, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (auto& v : j) {
    // One bad entry rejects the whole payload, while an empty array gives an empty list.
    if (!v.is_string() || !framework::parse_url(v.get<std::string>())) return std::nullopt;
    urls.push_back(v.get<std::string>());
  }
  return urls;
}

}  // namespace kiv::shell
