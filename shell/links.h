// Hand-off records and queues between the link handlers and the page, and the identifier rules.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::shell {

struct NotetakerLink {
  std::optional<std::string> client_id, signal_id;
  bool operator==(const NotetakerLink&) const = default;
  nlohmann::json to_json() const;
};

struct AuthReturn {
  std::optional<std::string> code, state, error;
  bool operator==(const AuthReturn&) const = default;
  nlohmann::json to_json() const;  // absent keys left out
};

// A mutex-guarded, unbounded queue; an item equal to the last one queued is not queued again.
template <class T>
class HandOffQueue {
 public:
  // Returns whether the item was appended.
  bool push_unless_last(const T& item) {
    std::lock_guard lock(mu_);
    if (!items_.empty() && items_.back() == item) return false;
    items_.push_back(item);
    return true;
  }
  std::vector<T> take() {
    std::lock_guard lock(mu_);
    std::vector<T> out;
    out.swap(items_);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<T> items_;
};

struct PendingLinks : HandOffQueue<NotetakerLink> {};
struct PendingAuth : HandOffQueue<AuthReturn> {};

// Set by kiv_update_hold, read at exit.
struct UpdateHold {
  std::atomic<bool> value{false};
};

// A lower-case UUID text when `text` has the UUID form (36 characters, hyphens at 8, 13, 18 and 23,
// hex digits elsewhere), otherwise nullopt.
std::optional<std::string> normalize_uuid(std::string_view text);

// The sign-in redirect scheme: the client identifier's dot-separated parts reversed. nullopt when
// the identifier is too short, lacks Google's suffix or has other characters.
std::optional<std::string> google_redirect_scheme(std::string_view client_id, std::string_view suffix);
// Whether a client identifier is the repository's stand-in (its project number all zeros): it
// counts as no identifier, so Google sign-in stays off until a real one is configured.
bool google_placeholder_id(std::string_view client_id);
// The client identifier of a Google client configuration document (empty when missing).
std::string google_client_id(std::string_view config_json);
// The desktop schemes of a deep-link section: {"desktop": {"schemes": [...]}} or
// {"desktop": [{"schemes": [...]}, ...]}; empty when missing or malformed.
std::vector<std::string> desktop_schemes(std::string_view deep_link_json);
// Whether the scheme derived from the Google client is among the desktop schemes (never for the
// placeholder identifier).
bool google_ready(std::string_view google_config_json, std::string_view deep_link_json, std::string_view suffix);

}  // namespace kiv::shell

namespace kiv::shell {

// What one opened URL asks for: a note-taker link, a sign-in return, or nothing.
struct LinkRequest {
  std::optional<NotetakerLink> link;
  std::optional<AuthReturn> auth;
};
LinkRequest classify_link_url(const std::string& url, const std::optional<std::string>& google_scheme);
// A deep-link notification payload: a JSON array of URL texts that all parse, else nullopt.
std::optional<std::vector<std::string>> parse_link_payload(const std::string& payload);

}  // namespace kiv::shell
