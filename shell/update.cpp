/*
 * Looks for a newer version in the background, keeps its package in memory and installs it when
 * the program exits. The worker thread repeats run_update_check, which fills the PendingUpdate;
 * install_at_exit empties it, both under its mutex. Stopping goes through a cancel flag, for a
 * check in progress, and a condition variable, for the pause between checks.
 */
#include "shell/update.h"

#include <glib.h>

#include <iostream>

#include "framework/platform.h"

namespace kiv::shell {

namespace fs = std::filesystem;

std::optional<std::string> run_update_check(const UpdateSettings& settings, PendingUpdate& pending) {
  framework::UpdaterConfig config = settings.config;
  // The override is parsed only to reject a malformed URL early; its text then replaces all
  // endpoints.
  if (settings.feed_override && !settings.feed_override->empty()) {
    GError* err = nullptr;
    GUri* uri = g_uri_parse(settings.feed_override->c_str(), G_URI_FLAGS_NONE, &err);
    if (!uri) {
      std::string msg = err ? err->message : "not a URL";
      g_clear_error(&err);
      return "KIV_UPDATE_FEED: " + msg;
    }
    g_uri_unref(uri);
    config.endpoints = {*settings.feed_override};
  }
  try {
    framework::Updater updater(config);
    auto update = updater.check();
    if (!update) return std::nullopt;
    {
      std::lock_guard lock(pending.mu);
      // A version already held is not downloaded again on later rounds.
      if (pending.ready_version == update->version) return std::nullopt;
    }
    // Downloaded without the lock, so status() and the exit path do not wait for the network.
    // Version and bytes are then stored together.
    std::string bytes = updater.download(*update);
    {
      std::lock_guard lock(pending.mu);
      pending.ready_version = update->version;
      pending.package = std::move(bytes);
    }
    std::cerr << "kiv-update: " << update->version << " downloaded, installs on quit" << std::endl;
    // Called on the checking thread with the mutex released, so the receiver may call
    // pending.status().
    if (settings.announce) settings.announce({{"state", "ready"}, {"version", update->version}});
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

UpdateWorker::UpdateWorker(UpdateSettings settings, std::shared_ptr<PendingUpdate> pending, std::chrono::seconds interval)
    : settings_(std::move(settings)), pending_(std::move(pending)), interval_(interval) {}

void UpdateWorker::start() {
  // The flag must exist before the settings are copied into the thread, so that both copies point
  // to the same one.
  if (!settings_.config.cancel) settings_.config.cancel = std::make_shared<std::atomic<bool>>(false);
  // The thread owns copies of what it uses, so it may outlive this object if a check will not end.
  thread_ = std::thread([settings = settings_, pending = pending_, shared = shared_, interval = interval_] {
    framework::name_this_thread("kiv-update");
    for (;;) {
      auto error = run_update_check(settings, *pending);
      std::unique_lock lock(shared->mu);
      // An error while stopping is most likely the cancel itself, so it is not logged.
      if (error && !shared->stopping) std::cerr << "kiv-update: check failed: " << *error << std::endl;
      if (shared->stopping || shared->cv.wait_for(lock, interval, [&] { return shared->stopping; })) {
        shared->finished = true;
        shared->cv.notify_all();
        return;
      }
    }
  });
}

UpdateWorker::~UpdateWorker() {
  if (settings_.config.cancel) settings_.config.cancel->store(true);
  std::unique_lock lock(shared_->mu);
  shared_->stopping = true;
  shared_->cv.notify_all();
  // A transfer in flight notices the cancel within about a second; exit never waits longer than this.
  bool done = shared_->cv.wait_for(lock, std::chrono::seconds(3), [&] { return shared_->finished; });
  lock.unlock();
  if (!thread_.joinable()) return;
  if (done) thread_.join();
  else thread_.detach();
}

std::optional<fs::path> installed_prefix(const fs::path& executable, std::string* why) {
  std::error_code ec;
  // Resolves symbolic links first, so a link to the program leads to its real folder:
  // /opt/kiv/bin/kiv-desk gives the prefix /opt/kiv.
  fs::path exe = fs::canonical(executable, ec);
  if (ec) {
    if (why) *why = "cannot find the running program: " + ec.message();
    return std::nullopt;
  }
  fs::path prefix = exe.parent_path().parent_path();
  if (exe.parent_path().filename() != "bin" || !fs::exists(prefix / kInstalledMarker, ec)) {
    if (why) *why = "the program does not run from an installed copy (" + exe.parent_path().string() + ")";
    return std::nullopt;
  }
  return prefix;
}

bool install_at_exit(PendingUpdate& pending, bool session_running, bool held, const fs::path& executable) {
  std::lock_guard lock(pending.mu);
  // A refusal here leaves the pending update untouched.
  if (!pending.ready_version || session_running || held) return false;
  std::string version = *pending.ready_version;
  // The update is taken out before the attempt, so a failed install is not tried again from the
  // same bytes. The lock is held throughout, which keeps the worker from storing another package
  // meanwhile.
  std::string package = std::move(pending.package);
  pending.ready_version.reset();
  pending.package.clear();
  std::string why;
  auto prefix = installed_prefix(executable, &why);
  std::optional<std::string> error = prefix ? install_package(package, *prefix) : std::optional<std::string>(why);
  if (error) {
    std::cerr << "kiv-update: install failed: " << *error << std::endl;
    return false;
  }
  std::cerr << "kiv-update: " << version << " installed" << std::endl;
  return true;
}

}  // namespace kiv::shell
