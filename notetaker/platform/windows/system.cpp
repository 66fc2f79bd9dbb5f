// Windows file and process calls. Paths go to the wide (UTF-16) API so that any user name works;
// text crossing into the portable code is UTF-8.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "notetaker/platform/system.h"
#include "notetaker/platform/windows/wide.h"

namespace kiv::notetaker::os {

namespace {
// The last failure of this thread: a CRT errno or a Windows error code.
thread_local int last_errno = 0;
thread_local DWORD last_win_error = 0;

void note_errno() {
  last_errno = errno;
  last_win_error = 0;
}
void note_win_error() {
  last_win_error = GetLastError();
  last_errno = 0;
}
}  // namespace

std::optional<std::string> env(const char* name) {
  const std::wstring wname = win::widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    // Set but empty reports 0 as well, with no error.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return win::narrow(value);
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win::widen(text)); }
std::string path_to_utf8(const std::filesystem::path& path) { return win::narrow(path.native()); }

std::optional<std::string> path_to_utf8_checked(const std::filesystem::path& path) {
  return win::narrow_checked(path.native());
}

void set_thread_name(const std::string& name) {
  // SetThreadDescription exists from Windows 10 1607; look it up so older systems still start.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(GetCurrentThread(), win::widen(name).c_str());
}

std::uint64_t process_id() { return GetCurrentProcessId(); }

int open_for_writing(const std::filesystem::path& path, OpenMode mode) {
  const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT |
                    (mode == OpenMode::Append ? _O_APPEND : mode == OpenMode::CreateNew ? _O_EXCL : _O_TRUNC);
  int fd = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) note_errno();
  return fd;
}

int open_for_reading(const std::filesystem::path& path) {
  int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) note_errno();
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  std::size_t off = 0;
  while (off < size) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size - off, 1u << 30));
    int n = _write(fd, data + off, chunk);
    if (n < 0) {
      note_errno();
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

long long read_some(int fd, char* data, std::size_t size) {
  int n = _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
  if (n < 0) note_errno();
  return n;
}

// _commit is FlushFileBuffers on the file's handle.
bool sync(int fd) {
  if (_commit(fd) == 0) return true;
  note_errno();
  return false;
}

bool close(int fd) {
  if (_close(fd) == 0) return true;
  note_errno();
  return false;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A plain rename fails on Windows when the target exists; MoveFileEx replaces it, and
  // WRITE_THROUGH returns only once the move has reached the disk.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  note_win_error();
  return false;
}

bool remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return true;
  note_win_error();
  return false;
}

// NTFS journals its directory entries, and MoveFileEx with WRITE_THROUGH already waits for the
// rename: nothing more to force.
void sync_dir(const std::filesystem::path&) {}

// The user's local application-data folder is private to them; new folders inherit that.
void make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
}

std::string error_text() {
  if (last_win_error != 0) return win::error_text(last_win_error);
  return std::generic_category().message(last_errno);
}

// The user's temporary folder is private to them on Windows.
std::filesystem::path fallback_data_dir(const std::string& name) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path(".") : tmp) / name;
}

std::filesystem::path private_temp_dir(const std::filesystem::path& temp_root, const std::string& name) {
  return temp_root / name;
}

}  // namespace kiv::notetaker::os
