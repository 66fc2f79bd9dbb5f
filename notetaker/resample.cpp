#include "notetaker/resample.h"

#include <algorithm>

namespace kiv::notetaker {

DownMixer::DownMixer(unsigned sample_rate, unsigned channels)
    : channels_(std::max(channels, 1u)), ratio_(16000.0 / static_cast<double>(std::max(sample_rate, 1u))) {}

void DownMixer::process(std::span<const float> in, std::vector<float>& out) {
  // Rates at or above 16 kHz give at most one output per input frame; below it, the loop repeats the
  // frame so that the duration is kept.
  for (std::size_t off = 0; off < in.size(); off += channels_) {
    const std::size_t n = std::min<std::size_t>(channels_, in.size() - off);
    float frame = 0.0f;
    for (std::size_t c = 0; c < n; ++c) frame += in[off + c];
    sum_ += frame / static_cast<float>(n);
    counted_ += 1;
    phase_ += ratio_;
    if (phase_ >= 1.0) {
      const float v = sum_ / static_cast<float>(counted_);
      do {
        phase_ -= 1.0;
        out.push_back(v);
      } while (phase_ >= 1.0);
      sum_ = 0.0f;
      counted_ = 0;
    }
  }
}

std::vector<float> to_16k_mono(std::span<const float> interleaved, unsigned sample_rate, unsigned channels) {
  if (sample_rate == 16000 && channels <= 1) return {interleaved.begin(), interleaved.end()};
  DownMixer mixer(sample_rate, channels);
  return mixer.process(interleaved);
}

}  // namespace kiv::notetaker
