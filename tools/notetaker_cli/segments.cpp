// kiv-notetaker segments --side them|you AUDIO.wav
// Feeds a recording to one side's segmenter in 100 ms chunks on a simulated clock (each chunk
// arrives when its audio ends, as from a live capture) and prints each closed segment as one line
// {"startMs": N, "samples": N}. The segment still open at the end of the file is flushed, as a
// session does when it stops.
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "notetaker/segmenter.h"
#include "notetaker/wav.h"
#include "tools/notetaker_cli/commands.h"

namespace kiv::notetaker::cli {
namespace {

constexpr const char* kSegmentsUsage = "usage: kiv-notetaker segments --side them|you AUDIO.wav\n";
constexpr std::size_t kChunk = 1600;  // 100 ms

int usage(const std::string& what) {
  std::fprintf(stderr, "kiv-notetaker segments: %s\n%s", what.c_str(), kSegmentsUsage);
  return 2;
}

void print(const SpeechSegment& s) {
  std::printf("{\"startMs\": %" PRIu64 ", \"samples\": %zu}\n", s.start_ms, s.samples.size());
  std::fflush(stdout);
}

}  // namespace

int run_segments(const std::vector<std::string>& args) {
  std::optional<Side> side;
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--side") {
      if (i + 1 >= args.size()) return usage("--side needs a value");
      const std::string& v = args[++i];
      if (v == "them") side = Side::Them;
      else if (v == "you") side = Side::You;
      else return usage("unknown side \"" + v + "\" (them or you)");
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option \"" + a + "\"");
    } else if (file) {
      return usage("only one audio file, please");
    } else {
      file = a;
    }
  }
  if (!side) return usage("--side is required");
  if (!file) return usage("no audio file given");

  // Decoded block by block: memory stays bounded whatever the recording's length.
  Segmenter segmenter(*side);
  std::vector<float> chunk;
  chunk.reserve(kChunk);
  std::uint64_t fed = 0;
  auto push = [&] {
    fed += chunk.size();
    // The chunk arrives when its last sample has been heard.
    const auto elapsed = static_cast<std::int64_t>(fed * 1000 / seg::kSampleRate);
    for (const auto& s : segmenter.push_chunk(chunk, chunk_start_ms(elapsed, chunk.size()), seg::kNoAudioYetMs,
                                              seg::kLevelFloorDb))
      print(s);
    chunk.clear();
  };
  const std::string error = stream_16k_mono(*file, [&](std::span<const float> block) {
    for (float v : block) {
      chunk.push_back(v);
      if (chunk.size() == kChunk) push();
    }
  });
  if (!error.empty()) {
    std::fprintf(stderr, "kiv-notetaker segments: %s\n", error.c_str());
    return 2;
  }
  if (!chunk.empty()) push();
  if (auto last = segmenter.flush()) print(*last);
  return 0;
}

}  // namespace kiv::notetaker::cli
