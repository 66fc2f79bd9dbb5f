// Segmenter throughput for one side on one core: samples per second and how many times faster than
// real time (16 000 samples per second). The audio alternates speech-like bursts with pauses, so
// every path runs: onsets, pre-roll, ends of speech, trailing trims and 20 s splits.
//
// usage: bench_segmenter [minutes of audio, default 30]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "notetaker/segmenter.h"

using namespace kiv::notetaker;

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 30.0;
  const std::size_t total = static_cast<std::size_t>(minutes * 60 * 16000);

  // Noise bursts of 0.3-25 s with 0.2-3 s pauses of low hiss between them.
  std::mt19937 rng(42);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_real_distribution<double> burst(0.3, 25.0), pause(0.2, 3.0), loud(0.02, 0.3);
  std::vector<float> audio;
  audio.reserve(total);
  while (audio.size() < total) {
    const auto b = static_cast<std::size_t>(burst(rng) * 16000);
    const float a = static_cast<float>(loud(rng));
    for (std::size_t i = 0; i < b && audio.size() < total; ++i)
      audio.push_back(a * noise(rng) * static_cast<float>(0.6 + 0.4 * std::sin(i * 0.002)));
    const auto p = static_cast<std::size_t>(pause(rng) * 16000);
    for (std::size_t i = 0; i < p && audio.size() < total; ++i) audio.push_back(0.0005f * noise(rng));
  }

  // Chunks of varying size, as capture wake-ups deliver them.
  const std::size_t sizes[] = {800, 1600, 533, 1024, 4800};
  std::size_t segments = 0, samples_out = 0;
  Segmenter seg(Side::Them);
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t fed = 0, k = 0;
  while (fed < audio.size()) {
    const std::size_t n = std::min(sizes[k++ % 5], audio.size() - fed);
    fed += n;
    const auto elapsed = static_cast<std::int64_t>(fed * 1000 / 16000);
    for (auto& s : seg.push_chunk({audio.data() + fed - n, n}, chunk_start_ms(elapsed, n), seg::kNoAudioYetMs,
                                  seg::kLevelFloorDb)) {
      ++segments;
      samples_out += s.samples.size();
    }
  }
  if (auto s = seg.flush()) {
    ++segments;
    samples_out += s->samples.size();
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double rate = static_cast<double>(audio.size()) / secs;
  std::printf("segmenter: %.1f min of audio in %.3f s: %.3g samples/s, %.0fx real time (%zu segments, %.1f%% of audio)\n",
              minutes, secs, rate, rate / 16000.0, segments, 100.0 * static_cast<double>(samples_out) / audio.size());
  std::printf("target: >= 500x real time: %s\n", rate / 16000.0 >= 500.0 ? "met" : "NOT MET");
  return 0;
}
