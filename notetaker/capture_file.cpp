// The "silence" and "file" capture backends: no device at all, audio paced by the steady clock in
// 50 ms wake-ups, like a device period. They stand in for the sound server in tests and
// demonstrations.
#include <chrono>
#include <thread>

#include "notetaker/capture.h"
#include "notetaker/platform/system.h"
#include "notetaker/wav.h"

namespace kiv::notetaker {
namespace {

constexpr auto kPeriod = std::chrono::milliseconds(50);

std::string kind_for(Side side) { return side == Side::Them ? capture::kLoopback : capture::kMic; }

// Delivers `audio` (16 kHz mono) in real time, then zeros until stopped.
std::string play(CaptureLink& link, const std::vector<float>& audio) {
  const auto origin = std::chrono::steady_clock::now();
  std::uint64_t delivered = 0;
  while (!link.stop_requested()) {
    std::this_thread::sleep_for(kPeriod);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin).count();
    const std::uint64_t due = static_cast<std::uint64_t>(elapsed) * 16 / 1000;
    if (due <= delivered) continue;
    std::vector<float> out(due - delivered, 0.0f);
    if (delivered < audio.size()) {
      const std::uint64_t end = std::min<std::uint64_t>(due, audio.size());
      std::copy(audio.begin() + static_cast<std::ptrdiff_t>(delivered),
                audio.begin() + static_cast<std::ptrdiff_t>(end), out.begin());
    }
    delivered = due;
    link.post_samples(std::move(out));
  }
  return {};
}

class SilenceSource final : public CaptureSource {
 public:
  OpenResult open(Side side, const std::atomic<bool>&) override { return OpenResult::kind(kind_for(side)); }
  std::string run(CaptureLink& link) override { return play(link, {}); }
};

class FileSource final : public CaptureSource {
 public:
  explicit FileSource(const std::string& path) : path_(os::path_from_utf8(path)) {}
  OpenResult open(Side side, const std::atomic<bool>&) override {
    WavResult wav = read_wav(path_);
    if (!wav) return OpenResult::failure(wav.error);
    audio_ = wav.audio->to_16k_mono();
    return OpenResult::kind(kind_for(side));
  }
  std::string run(CaptureLink& link) override { return play(link, audio_); }

 private:
  std::filesystem::path path_;
  std::vector<float> audio_;
};

}  // namespace

std::unique_ptr<CaptureSource> make_silence_source() { return std::make_unique<SilenceSource>(); }
std::unique_ptr<CaptureSource> make_file_source(std::string path) {
  return std::make_unique<FileSource>(std::move(path));
}

}  // namespace kiv::notetaker
