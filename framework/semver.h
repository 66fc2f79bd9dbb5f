// Semantic versions ("1.2.3", "1.2.3-beta.2+build.5", an optional leading "v") and their order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::framework {

struct SemVer {
  unsigned long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; build metadata is dropped

  static std::optional<SemVer> parse(std::string_view text);
  // <0, 0, >0 as a is older than, equal to or newer than b (build metadata ignored).
  static int compare(const SemVer& a, const SemVer& b);
};

}  // namespace kiv::framework
