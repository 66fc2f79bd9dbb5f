/*
 * Implements the platform calls with POSIX, Linux and GLib functions. An atomic write first checks
 * the folder, then fills and syncs a temporary file there, and the final rename makes it visible
 * under its real name. The accept loop watches a listening socket together with a wake descriptor,
 * so another thread can end the wait.
 */
#include "framework/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>

namespace kiv::framework {

bool folder_only_user_writes(const std::filesystem::path& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  if (st.st_mode & S_IWOTH) return false;
  return !(st.st_mode & S_IWGRP) || st.st_gid == getegid();
}

bool write_file_atomically(const std::filesystem::path& path, const std::string& text, unsigned mode) {
  std::error_code ec;
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The error is not examined: if the folder is still missing, the check below fails on it.
  std::filesystem::create_directories(dir, ec);
  // A folder another user may write to could swap the file under us between write and rename.
  if (!folder_only_user_writes(dir)) return false;
  // An unguessable new name, created exclusively: a link planted beside the target is never followed.
  std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp fills in the X's within tmp itself, so the later rename and unlink use the real name.
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
  size_t off = 0;
  while (ok && off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  ok = ok && off == text.size() && fsync(fd) == 0;
  // close stands first so that it runs even when ok is already false.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. The new file is already in place, so a
  // failure here does not change the result.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// Linux allows 16 bytes with the final NUL; a longer name would be rejected whole, hence the cut.
void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

bool start_detached(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  GError* err = nullptr;
  gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, &err);
  g_clear_error(&err);
  return ok;
}

int accept_from_this_user(int listen_fd, int wake_fd) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Checked before the listening socket, so a stop wins over a waiting connection.
    if (fds[1].revents) return -1;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) return fd;
    close(fd);
  }
}

}  // namespace kiv::framework
