// kiv-notetaker transcribe --model FILE [--side them|you] [--threads N] AUDIO.wav
// Cuts a recording into speech segments as one side of a session would (100 ms chunks on a simulated
// clock) and transcribes each with the speech model; prints each final line as one JSON object.
#include <cstdio>
#include <string>
#include <thread>

#include "notetaker/pipeline.h"
#include "notetaker/segmenter.h"
#include "notetaker/wav.h"
#include "tools/notetaker_cli/commands.h"

namespace kiv::notetaker::cli {
namespace {

// Prints the reason and the usage text and gives 2, so a caller can write `return usage(...)`.
// Status 1 is kept for a recording, model or segment that failed.
int usage(const std::string& what) {
  std::fprintf(stderr,
               "kiv-notetaker: %s\nusage: kiv-notetaker transcribe --model FILE [--side them|you] "
               "[--threads N] AUDIO.wav\n",
               what.c_str());
  return 2;
}

}  // namespace

int run_transcribe(const std::vector<std::string>& args) {
  std::string model, audio_path;
  Side side = Side::Them;
  unsigned threads = recognition_thread_count(std::thread::hardware_concurrency());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--model" && has_value) {
      model = args[++i];
    } else if (a == "--side" && has_value) {
      const std::string& s = args[++i];
      if (s != "them" && s != "you") return usage("--side is \"them\" or \"you\"");
      side = s == "them" ? Side::Them : Side::You;
    } else if (a == "--threads" && has_value) {
      int n = std::atoi(args[++i].c_str());
      if (n < 1 || n > 64) return usage("--threads takes a number from 1 to 64");
      threads = static_cast<unsigned>(n);
    } else if (!a.empty() && a[0] != '-' && audio_path.empty()) {
      audio_path = a;
    } else {
      return usage("unexpected argument \"" + a + "\"");
    }
  }
  if (model.empty() || audio_path.empty()) return usage("a model and a recording are needed");

  // The model first: a missing model is reported before any audio is decoded.
  LoadedRecognizer loaded = load_recognizer(model, threads, nullptr);
  if (!loaded.recognizer) {
    std::fprintf(stderr, "kiv-notetaker: %s\n", loaded.error.c_str());
    return 1;
  }

  // Decoded block by block and each segment recognised as it closes: memory stays bounded
  // whatever the recording's length.
  Segmenter segmenter(side);
  constexpr std::size_t kChunk = 1600;  // 100 ms
  std::vector<float> chunk;
  chunk.reserve(kChunk);
  std::uint64_t fed = 0;
  int failures = 0;
  std::uint64_t id = 0;
  auto recognise = [&](const SpeechSegment& seg) {
    Recognizer::Result r = loaded.recognizer->transcribe(seg.samples);
    std::uint64_t line_id = id++;
    if (!r.ok) {
      std::fprintf(stderr, "kiv-notetaker: %s\n", r.error.c_str());
      ++failures;
      return;
    }
    if (r.text.empty()) return;
    TranscriptLine line{line_id, side, r.text, true, seg.start_ms};
    std::string text = dump_compact(line.to_json());
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  auto push = [&] {
    fed += chunk.size();
    auto end_ms = static_cast<std::int64_t>(fed * 1000 / 16000);
    for (auto& s : segmenter.push_chunk(chunk, chunk_start_ms(end_ms, chunk.size()), seg::kNoAudioYetMs, seg::kLevelFloorDb))
      recognise(s);
    chunk.clear();
  };
  const std::string error = stream_16k_mono(audio_path, [&](std::span<const float> block) {
    for (float v : block) {
      chunk.push_back(v);
      if (chunk.size() == kChunk) push();
    }
  });
  if (!error.empty()) {
    std::fprintf(stderr, "kiv-notetaker: can't read %s\n", error.c_str());
    return 1;
  }
  if (!chunk.empty()) push();
  if (auto last = segmenter.flush()) recognise(*last);

  return failures ? 1 : 0;
}

}  // namespace kiv::notetaker::cli
