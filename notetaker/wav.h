// Reads audio files. With libsndfile (KIV_WITH_SNDFILE, the Linux build) every format it knows:
// WAV, FLAC, Ogg Vorbis/Opus, MP3 and more; without it (the Windows cross build) the built-in WAV
// reader: PCM 8, 16, 24 and 32 bit and IEEE float 32 and 64 bit, plain or extensible headers.
// Either way the rate must be 8 to 192 kHz, the channels 1 to 32, and the recording at most
// kMaxAudioSamples samples, all checked before anything is allocated. Samples come back as
// interleaved floats in -1.0 .. 1.0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

inline constexpr unsigned kMinSampleRate = 8000;
inline constexpr unsigned kMaxSampleRate = 192000;
inline constexpr unsigned kMaxChannels = 32;
// 1 GiB of floats: 4.6 hours of 16 kHz mono, 46 minutes of 48 kHz stereo.
inline constexpr std::size_t kMaxAudioSamples = std::size_t{1} << 28;

// A recording in memory, in any format the build reads.
WavResult parse_wav(std::span<const std::uint8_t> bytes);
// A recording on disk; errors name the file.
WavResult read_wav(const std::filesystem::path& path);
// A recording on disk as 16 kHz mono, decoded block by block and handed to `on_block` in pieces
// of at most kStreamBlockFrames input frames: memory stays bounded by one block whatever the
// length (a small compressed file of hours of silence included), so there is no length limit.
// Returns the error (naming the file), or the empty text. Without libsndfile the file is read
// whole by the built-in WAV reader (a WAV file is no smaller than its samples).
inline constexpr std::size_t kStreamBlockFrames = std::size_t{1} << 14;
std::string stream_16k_mono(const std::filesystem::path& path, const std::function<void(std::span<const float>)>& on_block);
// The built-in WAV reader, used by parse_wav when the build has no libsndfile.
WavResult parse_wav_builtin(std::span<const std::uint8_t> bytes);

}  // namespace kiv::notetaker
