// The journal's List over damaged files: the input is cut into a session record, the current
// line file, a part file and a segment file of one session directory, which List then reads.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "notetaker/journal.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("kiv-fuzz-journal-" + std::to_string(::getpid()));
  FuzzedDataProvider in(data, size);
  std::error_code ec;
  fs::remove_all(root, ec);
  const fs::path dir = root / "s";
  fs::create_directories(dir / "segments", ec);
  for (const char* name : {"session.json", "lines.jsonl", "lines.part1.jsonl", "segments/1.json"}) {
    std::ofstream(dir / name, std::ios::binary) << in.ConsumeRandomLengthString(size);
  }
  kiv::notetaker::Journal journal([] { return root; });
  auto list = journal.list(in.ConsumeBool());
  (void)kiv::notetaker::dump_compact(list);
  return 0;
}
