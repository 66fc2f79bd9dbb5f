// Turns interleaved float audio of any rate and channel count into 16 kHz mono: each output sample is
// the average of the mono frames since the previous output. Cheap and good enough for speech; the
// state carries over between packets, so a stream can be fed in pieces of any size.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kiv::notetaker {

class DownMixer {
 public:
  // `channels` below 1 counts as 1.
  DownMixer(unsigned sample_rate, unsigned channels);

  // Appends the output of `interleaved` to `out`. A trailing partial frame is used as it is.
  void process(std::span<const float> interleaved, std::vector<float>& out);
  std::vector<float> process(std::span<const float> interleaved) {
    std::vector<float> out;
    process(interleaved, out);
    return out;
  }

  unsigned channels() const { return channels_; }
  double ratio() const { return ratio_; }

 private:
  unsigned channels_;
  double ratio_;
  double phase_ = 0.0;
  float sum_ = 0.0f;
  unsigned counted_ = 0;
};

// A whole recording at once: 16 kHz mono.
std::vector<float> to_16k_mono(std::span<const float> interleaved, unsigned sample_rate, unsigned channels);

}  // namespace kiv::notetaker
