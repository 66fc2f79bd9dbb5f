#include <cstdio>

#include "tools/notetaker_cli/commands.h"

namespace kiv::notetaker::cli {

int run_transcribe(const std::vector<std::string>&) {
  std::fprintf(stderr, "kiv-notetaker: transcribe is not available in this build\n");
  return 2;
}

}  // namespace kiv::notetaker::cli
