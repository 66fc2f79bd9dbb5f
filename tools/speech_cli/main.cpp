// kiv-speech: command-line front end of the speech library.
//   kiv-speech transcribe --model FILE AUDIO.wav [--threads N]
//       prints {"tokens": [...], "text": "...", "text_hex": "...", "no_speech_prob": P, ...}
//       for the whole file treated as one clip, with the note-taker's settings.
//   kiv-speech quantize IN.bin OUT.bin q8_0|q5_1
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/speech_prompt.h"
#include "speech/speech.h"

namespace {

using kiv::config::kSpeechPrompt;

// The int result lets callers write return usage(). Exit code 2 marks a wrong command line, while
// failures during the work give 1.
int usage() {
  std::fprintf(stderr,
               "usage: kiv-speech transcribe --model FILE AUDIO.wav [--threads N]\n"
               "       kiv-speech quantize IN.bin OUT.bin q8_0|q5_1\n");
  return 2;
}

// Each byte becomes two digits, high half first, so 0xC3 gives "c3". The loop variable is unsigned
// because a signed char above 0x7F would be negative and index before the table.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

int transcribe(int argc, char** argv) {
  std::string model, audio;
  int threads = 2;
  for (int i = 2; i < argc; ++i) {
    // An option needs a following argument, which ++i consumes. A trailing --model fails that
    // test, starts with a dash and so ends in usage(), as does a second audio path.
    if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) model = argv[++i];
    else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (argv[i][0] != '-' && audio.empty()) audio = argv[i];
    else return usage();
  }
  // atoi gives 0 for text without a leading number, so "--threads abc" is refused here along with
  // 0 and negative counts.
  if (model.empty() || audio.empty() || threads < 1) return usage();
  // The model first: a missing model is reported before any audio is decoded.
  auto loaded = kiv::speech::load_model(model, {threads, true});
  if (!loaded.context) {
    std::fprintf(stderr, "kiv-speech: can't load the speech model: %s\n", loaded.error.c_str());
    return 1;
  }
  kiv::speech::Wav wav = kiv::speech::read_wav(audio);
  if (!wav.ok) {
    std::fprintf(stderr, "kiv-speech: %s: %s\n", audio.c_str(), wav.error.c_str());
    return 1;
  }
  auto state = kiv::speech::create_state(loaded.context);
  if (!state.state) {
    std::fprintf(stderr, "kiv-speech: can't start the speech model: %s\n", state.error.c_str());
    return 1;
  }
  std::vector<float> samples = std::move(wav.samples);
  // A clip of 15999 samples is extended with zeros, one of 16000 is left alone. This comes before
  // default_params_for so that the parameters fit the padded length.
  if (samples.size() < 16000) samples.resize(kiv::speech::kShortClipPadding, 0.0f);
  kiv::speech::FullParams params = kiv::speech::default_params_for(samples.size());
  params.threads = threads;
  params.initial_prompt = kSpeechPrompt;
  // The steady clock is unaffected by changes to the system time. Loading the model and reading
  // the WAV are not part of the measured seconds.
  const auto t0 = std::chrono::steady_clock::now();
  const auto result = kiv::speech::transcribe(*state.state, samples.data(), samples.size(), params);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!result.ok) {
    std::fprintf(stderr, "kiv-speech: speech to text failed: %s\n", result.error.c_str());
    return 1;
  }
  nlohmann::json out;
  std::vector<int> tokens;
  std::string text;
  float nsp = 0.0f;
  // Tokens and text are joined in segment order, while nsp ends as the last segment's value, or 0
  // when there are no segments.
  for (const auto& seg : result.segments) {
    tokens.insert(tokens.end(), seg.tokens.begin(), seg.tokens.end());
    text += seg.text;
    nsp = seg.no_speech_prob;
  }
  out["tokens"] = tokens;
  out["text"] = text;  // invalid UTF-8 is replaced when printed; text_hex keeps the bytes
  out["text_hex"] = hex(text);
  out["no_speech_prob"] = nsp;
  out["segments"] = result.segments.size();
  out["fallbacks"] = result.fallbacks;
  out["max_tokens"] = params.max_tokens;
  out["audio_ctx"] = params.audio_ctx;
  out["seconds"] = secs;
  // Prints one line and leaves non-ASCII text as UTF-8. Without the replace handler, dump throws
  // on invalid UTF-8.
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "transcribe") return transcribe(argc, argv);
  if (cmd == "quantize") {
    if (argc != 5) return usage();
    const auto s = kiv::speech::quantize_model(argv[2], argv[3], argv[4]);
    if (!s.ok) {
      std::fprintf(stderr, "kiv-speech: %s\n", s.error.c_str());
      return 1;
    }
    return 0;
  }
  return usage();
}
