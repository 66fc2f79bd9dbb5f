#include "notetaker/data_dir.h"

#include <cstdlib>
#include <system_error>

namespace kiv::notetaker {
namespace {
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
}  // namespace

std::filesystem::path data_directory() {
  namespace fs = std::filesystem;
  // An empty value counts as unset: it would put the data in whatever the working directory is.
  if (const char* home = env("KIV_AUDIO_HOME")) return fs::path(home);
  if (const char* v = env("LOCALAPPDATA")) return fs::path(v) / "KIV";
  if (const char* v = env("XDG_DATA_HOME")) return fs::path(v) / "KIV";
  if (const char* v = env("HOME")) return fs::path(v) / ".local" / "share" / "KIV";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return (ec ? fs::path("/tmp") : tmp) / "KIV";
}

}  // namespace kiv::notetaker
