// Helpers for tests that drive the real web view (GTK backend under a display): running the GTK
// loop until something holds, and running a script in a window for its answer.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/app.h"

namespace kiv::test {

// Long enough for a page to load on a machine busy with other test suites; still bounded.
inline constexpr std::chrono::milliseconds kWebViewWait{60000};

// Runs the GTK loop until pred holds or the time is up; returns whether pred held.
inline bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = kWebViewWait) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return pred();
}

// Runs `body` in the window and returns its answer as JSON, "error: ..." or "timed out". The
// answer may come after the wait gave up: it lands in state of its own, never in this frame.
inline kiv::framework::Json js(kiv::framework::Window& w, const std::string& body,
                               std::chrono::milliseconds limit = kWebViewWait) {
  auto out = std::make_shared<std::optional<std::pair<bool, std::string>>>();
  w.call_js(body, [out](bool ok, const std::string& json) { out->emplace(ok, json); });
  if (!pump_until([&] { return out->has_value(); }, limit)) return "timed out";
  if (!(*out)->first) return "error: " + (*out)->second;
  return kiv::framework::Json::parse((*out)->second, nullptr, false);
}

// Asks the window until `body` answers `want`, within `limit`. A question sent while the page is
// being replaced can go unanswered for a long time, so each one waits briefly before the next.
inline bool js_until(kiv::framework::Window& w, const std::string& body, const kiv::framework::Json& want,
                     std::chrono::milliseconds limit = kWebViewWait) {
  return pump_until([&] { return js(w, body, std::chrono::milliseconds(2000)) == want; }, limit);
}

}  // namespace kiv::test
