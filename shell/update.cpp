#include "shell/update.h"

#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "framework/window_state.h"

namespace kiv::shell {

namespace fs = std::filesystem;

namespace {
// The file an installed copy carries (see shell/CMakeLists.txt), telling it apart from a build folder.
const char* kInstalledMarker = "share/kiv-desk/installed-copy";
}  // namespace

std::optional<std::string> run_update_check(const UpdateSettings& settings, PendingUpdate& pending) {
  framework::UpdaterConfig config = settings.config;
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
      if (pending.ready_version == update->version) return std::nullopt;
    }
    std::string bytes = updater.download(*update);
    {
      std::lock_guard lock(pending.mu);
      pending.ready_version = update->version;
      pending.package = std::move(bytes);
    }
    std::cerr << "kiv-update: " << update->version << " downloaded, installs on quit" << std::endl;
    if (settings.announce) settings.announce({{"state", "ready"}, {"version", update->version}});
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

UpdateWorker::UpdateWorker(UpdateSettings settings, std::shared_ptr<PendingUpdate> pending, std::chrono::seconds interval)
    : settings_(std::move(settings)), pending_(std::move(pending)), interval_(interval) {}

void UpdateWorker::start() {
  if (!settings_.config.cancel) settings_.config.cancel = std::make_shared<std::atomic<bool>>(false);
  // The thread owns copies of what it uses, so it may outlive this object if a check will not end.
  thread_ = std::thread([settings = settings_, pending = pending_, shared = shared_, interval = interval_] {
    pthread_setname_np(pthread_self(), "kiv-update");
    for (;;) {
      auto error = run_update_check(settings, *pending);
      std::unique_lock lock(shared->mu);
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

std::optional<std::string> install_package(const std::string& package, const fs::path& prefix) {
  std::error_code ec;
  fs::path parent = prefix.parent_path();
  const std::string name = prefix.filename().string();
  // Another user who may write beside the program could swap the unpacked tree before it goes in.
  if (!framework::folder_only_user_writes(parent))
    return "the folder " + parent.string() + " may be written by other users; not installing there";
  // Unguessable names, created exclusively: nothing planted beside the program is followed.
  std::string a = (parent / ("." + name + ".update-XXXXXX")).string();
  std::string f = (parent / ("." + name + ".new-XXXXXX")).string();
  std::string o = (parent / ("." + name + ".old-XXXXXX")).string();
  int fd = mkostemp(a.data(), O_CLOEXEC);
  if (fd < 0) return "cannot write the package beside " + prefix.string() + ": " + std::strerror(errno);
  fs::path archive = a;
  bool written = true;
  for (size_t off = 0; written && off < package.size();) {
    ssize_t n = write(fd, package.data() + off, package.size() - off);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) off += static_cast<size_t>(n);
  }
  written = close(fd) == 0 && written;
  bool have_fresh = written && mkdtemp(f.data()) != nullptr;
  fs::path fresh = f;
  auto cleanup = [&] {
    fs::remove(archive, ec);
    if (have_fresh) fs::remove_all(fresh, ec);
  };
  if (!written || !have_fresh) {
    std::string msg = std::strerror(errno);
    cleanup();
    return "cannot unpack beside " + prefix.string() + ": " + msg;
  }
  // The tree's own modes come from the package (tar keeps them with -p), not from the umask; the
  // top folder starts as an installed program's usual one.
  chmod(f.c_str(), 0755);
  // tar as a plain argument list, never through a shell; the package's signature was proven.
  gchar* argv[] = {const_cast<gchar*>("tar"), const_cast<gchar*>("-xzf"), a.data(), const_cast<gchar*>("-C"), f.data(),
                   const_cast<gchar*>("--no-same-owner"), const_cast<gchar*>("--preserve-permissions"), nullptr};
  gchar* err_text = nullptr;
  gint status = 0;
  GError* err = nullptr;
  gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err_text, &status, &err);
  std::string tar_error = err_text ? err_text : "";
  g_free(err_text);
  if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
    std::string msg = err ? err->message : tar_error;
    g_clear_error(&err);
    cleanup();
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    return "cannot unpack the package: " + msg;
  }
  fs::remove(archive, ec);
  fs::path exe = fresh / "bin/kiv-desk";
  if (!fs::is_regular_file(exe, ec) || access(exe.c_str(), X_OK) != 0 || !fs::exists(fresh / kInstalledMarker, ec)) {
    cleanup();
    return std::string("the package holds no installed program (bin/kiv-desk)");
  }
  // The swap: the old copy steps aside (onto an empty folder of its own), the new one takes its
  // name; if that fails, back it goes.
  if (!mkdtemp(o.data())) {
    std::string msg = std::strerror(errno);
    cleanup();
    return "cannot move the installed program aside: " + msg;
  }
  fs::path old = o;
  if (rename(prefix.c_str(), old.c_str()) != 0) {
    std::string msg = std::strerror(errno);
    fs::remove(old, ec);
    cleanup();
    return "cannot move the installed program aside: " + msg;
  }
  if (rename(fresh.c_str(), prefix.c_str()) != 0) {
    std::string msg = std::strerror(errno);
    if (rename(old.c_str(), prefix.c_str()) != 0) return "cannot swap in the new program, and the old one is now at " + old.string() + ": " + msg;
    cleanup();
    return "cannot swap in the new program: " + msg;
  }
  fs::remove_all(old, ec);
  return std::nullopt;
}

bool install_at_exit(PendingUpdate& pending, bool session_running, bool held, const fs::path& executable) {
  std::lock_guard lock(pending.mu);
  if (!pending.ready_version || session_running || held) return false;
  std::string version = *pending.ready_version;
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
