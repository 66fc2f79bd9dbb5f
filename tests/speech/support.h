// Shared helpers of the speech tests: paths, reference files, models loaded once.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "speech/speech.h"

namespace speech_test {

std::string ref_dir();                       // ../shared/speech-reference
std::string model_path(const std::string& kind);  // "f16", "q8_0", "q5_1"
std::vector<float> read_f32(const std::string& path);
nlohmann::json read_json(const std::string& path);
std::string sha256_file(const std::string& path);
std::string prompt_text();
// Loads each model once per test program.
std::shared_ptr<const kiv::speech::Context> model(const std::string& kind);
// Samples of a clip as the reference used them (short clips padded to 16100).
std::vector<float> clip_samples(const std::string& clip);

inline const char* const kClips[] = {"speech_6s", "speech_2p1s", "short_0p3s", "silence_2s"};

struct Diff {
  double max_abs = 0, rel_rms = 0;
};
Diff compare(const float* got, const float* want, std::size_t n);

}  // namespace speech_test
