// Reads WAV files: PCM 8, 16, 24 and 32 bit and IEEE float 32 and 64 bit, plain or extensible
// headers, any rate and channel count. Samples come back as interleaved floats in -1.0 .. 1.0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kiv::notetaker {

struct WavAudio {
  unsigned sample_rate = 0;
  unsigned channels = 0;
  std::vector<float> samples;  // interleaved

  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
  // The recording as 16 kHz mono.
  std::vector<float> to_16k_mono() const;
};

// Either the audio or a readable reason why there is none.
struct WavResult {
  std::optional<WavAudio> audio;
  std::string error;
  explicit operator bool() const { return audio.has_value(); }
};

WavResult parse_wav(std::span<const std::uint8_t> bytes);
WavResult read_wav(const std::filesystem::path& path);

}  // namespace kiv::notetaker
