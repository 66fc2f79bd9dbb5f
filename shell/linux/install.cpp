#include "shell/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>

#include "framework/platform.h"

namespace kiv::shell {

namespace fs = std::filesystem;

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

}  // namespace kiv::shell
