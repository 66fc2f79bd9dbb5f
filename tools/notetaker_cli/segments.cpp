#include <cstdio>

#include "tools/notetaker_cli/commands.h"

namespace kiv::notetaker::cli {

int run_segments(const std::vector<std::string>&) {
  std::fprintf(stderr, "kiv-notetaker: segments is not available in this build\n");
  return 2;
}

}  // namespace kiv::notetaker::cli
