/*
 * Wraps GLib and POSIX calls for the shell. The two hooks that run later share one pattern: the
 * callback goes on the heap, run_once calls it from the GLib main loop, and drop deletes it once
 * its source is removed.
 */
#include "shell/platform.h"

#include <sys/stat.h>

#include <csignal>

#include <glib-unix.h>
#include <glib.h>

namespace kiv::shell::platform {

std::filesystem::path user_config_dir() { return g_get_user_config_dir(); }
std::filesystem::path user_data_dir() { return g_get_user_data_dir(); }
std::filesystem::path user_cache_dir() { return g_get_user_cache_dir(); }

std::string current_dir() {
  std::string out;
  if (char* cwd = g_get_current_dir()) {
    out = cwd;
    g_free(cwd);
  }
  return out;
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// The umask clears the group and other bits: a file asked for as 0666 is created 0600.
void keep_new_files_private() { umask(077); }

namespace {
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void on_polite_stop(std::function<void()> fn) {
  // Each source frees its own copy in drop, so the two signals cannot share one heap object.
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, sig, &run_once, new std::function<void()>(fn), &drop);
}

void after_seconds(unsigned seconds, std::function<void()> fn) {
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds, &run_once, new std::function<void()>(std::move(fn)), &drop);
}

}  // namespace kiv::shell::platform
