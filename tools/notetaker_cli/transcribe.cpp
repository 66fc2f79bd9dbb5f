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
    // An option given last, without its value, fails each test below and, since it starts with
    // '-', ends in the final else as an unexpected argument. A second audio path ends there too.
    bool has_value = i + 1 < args.size();
    if (a == "--model" && has_value) {
      model = args[++i];
    } else if (a == "--side" && has_value) {
      const std::string& s = args[++i];
      if (s != "them" && s != "you") return usage("--side is \"them\" or \"you\"");
      side = s == "them" ? Side::Them : Side::You;
    } else if (a == "--threads" && has_value) {
      // atoi gives 0 for text that is not a number, so the range check below rejects that as well.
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

  // The recording is read before the model is loaded, so a bad path is reported without waiting
  // for the model.
  WavResult wav = read_wav(audio_path);
  if (!wav) {
    std::fprintf(stderr, "kiv-notetaker: can't read %s: %s\n", audio_path.c_str(), wav.error.c_str());
    return 1;
  }
  LoadedRecognizer loaded = load_recognizer(model, threads, nullptr);
  if (!loaded.recognizer) {
    std::fprintf(stderr, "kiv-notetaker: %s\n", loaded.error.c_str());
    return 1;
  }

  std::vector<float> samples = wav.audio->to_16k_mono();
  Segmenter segmenter(side);
  std::vector<SpeechSegment> segments;
  constexpr std::size_t kChunk = 1600;  // 100 ms
  for (std::size_t off = 0; off < samples.size(); off += kChunk) {
    std::size_t n = std::min(kChunk, samples.size() - off);
    // End of this chunk on the simulated clock: with off = 1600 and n = 1600 it is 3200 * 1000 /
    // 16000 = 200 ms. A short last chunk of 400 samples at off = 3200 ends at 225 ms.
    auto end_ms = static_cast<std::int64_t>((off + n) * 1000 / 16000);
    for (auto& s : segmenter.push_chunk({samples.data() + off, n}, chunk_start_ms(end_ms, n),
                                        seg::kNoAudioYetMs, seg::kLevelFloorDb))
      segments.push_back(std::move(s));
  }
  // Speech that runs to the end of the recording is still open in the segmenter and would be lost
  // without this.
  if (auto last = segmenter.flush()) segments.push_back(std::move(*last));

  int failures = 0;
  std::uint64_t id = 0;
  for (const auto& seg : segments) {
    Recognizer::Result r = loaded.recognizer->transcribe(seg.samples);
    // The number is taken before the result is looked at, so a failed or empty segment still uses
    // one. If the second of three segments is empty, the printed ids are 0 and 2.
    std::uint64_t line_id = id++;
    if (!r.ok) {
      std::fprintf(stderr, "kiv-notetaker: %s\n", r.error.c_str());
      ++failures;
      continue;
    }
    if (r.text.empty()) continue;
    TranscriptLine line{line_id, side, r.text, true, seg.start_ms};
    std::string text = dump_compact(line.to_json());
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  // A failed segment does not stop the later ones, but it does make the exit status 1.
  return failures ? 1 : 0;
}

}  // namespace kiv::notetaker::cli
