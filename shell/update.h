// kiv_update: the update worker, the pending update, and installing it at exit.
//
// The worker (thread "kiv-update") checks the feed at start and every six hours; a newer version
// is downloaded, its signature proven with the built-in key, and kept in memory as the pending
// update, announced by a log line and the "kiv-update" event. At exit the pending update is
// installed unless a note-taker session runs or the page holds updates.
//
// On Linux a package is a signed gzip tar of an installed program (the tree `cmake --install
// --prefix DIR` makes). Installing unpacks it beside DIR and swaps it in with two renames, so the
// next start runs the new version and a failed step leaves the old program in place and working.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/updater.h"

namespace kiv::shell {

// The downloaded update awaiting installation: its version and its verified package bytes.
struct PendingUpdate {
  std::mutex mu;
  std::optional<std::string> ready_version;
  std::string package;
  nlohmann::json status() {
    std::lock_guard lock(mu);
    return {{"state", ready_version ? "ready" : "none"},
            {"version", ready_version ? nlohmann::json(*ready_version) : nlohmann::json(nullptr)}};
  }
};

// What one check needs besides the pending update.
struct UpdateSettings {
  framework::UpdaterConfig config;  // endpoint: the built-in feed
  // The value of KIV_UPDATE_FEED (unset or empty: the built-in feed).
  std::optional<std::string> feed_override;
  std::function<void(const nlohmann::json& status)> announce;  // emits "kiv-update"
};

// One check, to completion. Returns the error text of a check that failed (already without the
// log prefix); nullopt when it ended well (a new update stored, or nothing to do).
std::optional<std::string> run_update_check(const UpdateSettings& settings, PendingUpdate& pending);

class UpdateWorker {
 public:
  UpdateWorker(UpdateSettings settings, std::shared_ptr<PendingUpdate> pending,
               std::chrono::seconds interval = std::chrono::seconds(21600));
  ~UpdateWorker();  // stops a check in flight and waits for it briefly
  void start();

 private:
  UpdateSettings settings_;
  std::shared_ptr<PendingUpdate> pending_;
  std::chrono::seconds interval_;
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    bool finished = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

// The file an installed copy carries (see shell/CMakeLists.txt), telling it apart from a build folder.
inline constexpr const char* kInstalledMarker = "share/kiv-desk/installed-copy";

// The folder of the installed program this executable belongs to (DIR of DIR/bin/kiv-desk), or
// nullopt with `why` set when it does not run from an installed copy (a build folder, say).
std::optional<std::filesystem::path> installed_prefix(const std::filesystem::path& executable, std::string* why);

// Unpacks `package` beside `prefix` and swaps it in. Returns the error text, or nullopt.
// In the platform's folder (shell/linux/install.cpp).
std::optional<std::string> install_package(const std::string& package, const std::filesystem::path& prefix);

// The exit rule: installs the pending update when there is one, no session runs and nothing holds
// it; writes the log lines. Returns whether it installed.
bool install_at_exit(PendingUpdate& pending, bool session_running, bool held, const std::filesystem::path& executable);

}  // namespace kiv::shell
