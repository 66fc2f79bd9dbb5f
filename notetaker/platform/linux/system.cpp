// POSIX file and process calls.
#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "notetaker/platform/system.h"

namespace kiv::notetaker::os {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable gives nullopt, one set to nothing gives an empty string, so callers can tell
  // them apart.
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }
std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

std::optional<std::string> path_to_utf8_checked(const std::filesystem::path& path) {
  const std::string& s = path.native();
  // Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, <= U+10FFFF.
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x80 matches no case and gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    // Keeps the payload bits of the lead byte; each later byte adds six. C3 A9 gives 3, then (3 <<
    // 6) | 0x29 = 0xE9.
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len. C0 80 decodes to 0, below 0x80,
    // so it is refused as overlong.
    static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
  }
  return s;
}

void set_thread_name(const std::string& name) {
  // The kernel keeps 15 characters and cuts the rest ("kiv-capture-the").
  prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

int open_for_writing(const std::filesystem::path& path, OpenMode mode) {
  if (mode == OpenMode::CreateNew) {
    // Another user who may write to the folder could rename the file away or over ours.
    std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return -1;
    // The folder must belong to this user or root and not be writable by others; group write
    // passes only for our own effective group. The sticky bit is not considered, so a folder with
    // mode 1777 is refused.
    const bool shared = (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH) ||
                        ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid());
    if (shared) {
      errno = EACCES;
      return -1;
    }
    // O_EXCL makes an existing name fail instead of being reused.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode on the open file, whatever the umask.
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
  }
  // 0600 applies only when the file is created here; an existing file keeps its mode. A symlink as
  // the last path component is refused.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == OpenMode::Append ? O_APPEND : O_TRUNC);
  return ::open(path.c_str(), flags | O_NOFOLLOW, 0600);
}

int open_for_reading(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

bool write_all(int fd, const char* data, std::size_t size) {
  std::size_t off = 0;
  while (off < size) {
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, data + off, size - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// One successful read, which may return less than size; 0 means end of file and -1 leaves the
// reason in errno.
long long read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool sync(int fd) { return ::fsync(fd) == 0; }
// Without the :: this would call itself.
bool close(int fd) { return ::close(fd) == 0; }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Never into a folder another user may write to: they could swap the file after the rename.
  std::filesystem::path dir = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH) ||
      ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid())) {
    // Set by hand so that error_text() has a reason to give, as after a failed system call.
    errno = EACCES;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

// Flushes the folder's entries, so a created or renamed name survives a crash. Best effort:
// failures are not reported.
void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return;
  // Parents come first, since mkdir makes one level only. The root is its own parent, and the
  // comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) make_private_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) sync_dir(dir.parent_path());
}

// Call it right after the failure, before another call overwrites errno.
std::string error_text() { return std::system_category().message(errno); }

std::filesystem::path fallback_data_dir(const std::string& name) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // The home folder comes from the user database, not from HOME. A missing, relative or "/" home
  // falls through to the temp folder.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/' && std::string(found->pw_dir) != "/")
    return std::filesystem::path(found->pw_dir) / ".local" / "share" / name;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return private_temp_dir(ec ? std::filesystem::path("/tmp") : tmp, name);
}

std::filesystem::path private_temp_dir(const std::filesystem::path& temp_root, const std::string& name) {
  const std::string base = name + "-" + std::to_string(::geteuid());
  // The same folder on every start unless someone planted it: then the next free number.
  for (int n = 0; n < 100; ++n) {
    // For name "app" and user 1000 this tries app-1000, then app-1000-1, up to app-1000-99.
    const std::filesystem::path dir = temp_root / (n == 0 ? base : base + "-" + std::to_string(n));
    // An existing folder may be ours from an earlier start, so it goes on to the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) continue;
    // lstat looks at a symlink itself, so a link to a folder fails the directory test.
    struct stat st {};
    // Another user could have made it first (and read or swap what we write there).
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 077))
      return dir;
  }
  // With no usable name left, mkdtemp replaces the X's in t and creates a fresh folder with mode
  // 0700. An empty path means that failed too.
  std::string t = (temp_root / (base + "-XXXXXX")).string();
  return ::mkdtemp(t.data()) ? std::filesystem::path(t) : std::filesystem::path();
}

}  // namespace kiv::notetaker::os
