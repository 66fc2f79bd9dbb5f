#include "notetaker/data_dir.h"

#include <optional>
#include <string>
#include <system_error>

#include "notetaker/platform/system.h"

namespace kiv::notetaker {
namespace {
std::optional<std::filesystem::path> env(const char* name) {
  auto v = os::env(name);
  if (!v || v->empty()) return std::nullopt;
  return os::path_from_utf8(*v);
}
}  // namespace

std::filesystem::path data_directory() {
  // An empty value counts as unset: it would put the data in whatever the working directory is.
  if (auto home = env("KIV_AUDIO_HOME")) return *home;
  if (auto v = env("LOCALAPPDATA")) return *v / "KIV";
  if (auto v = env("XDG_DATA_HOME")) return *v / "KIV";
  if (auto v = env("HOME")) return *v / ".local" / "share" / "KIV";
  // Never a shared temporary folder another user could have planted first.
  return os::fallback_data_dir("KIV");
}

}  // namespace kiv::notetaker
