#include "notetaker/resample.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv::notetaker {
namespace {

// Stereo frames whose left and right differ, numbered so each output can be checked by hand.
std::vector<float> stereo_ramp(std::size_t frames) {
  std::vector<float> v;
  for (std::size_t i = 0; i < frames; ++i) {
    v.push_back(static_cast<float>(i));           // left
    v.push_back(static_cast<float>(i) + 0.5f);    // right
  }
  return v;
}

TEST(DownMixer, FortyEightKhzStereoGivesTheMeanOfEachThreeFrames) {
  DownMixer m(48000, 2);
  const auto out = m.process(stereo_ramp(9));
  // frames 0-2: mono 0.25, 1.25, 2.25 -> 1.25; frames 3-5 -> 4.25; frames 6-8 -> 7.25
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0], 1.25f);
  EXPECT_FLOAT_EQ(out[1], 4.25f);
  EXPECT_FLOAT_EQ(out[2], 7.25f);
}

TEST(DownMixer, FortyFourKhzStereoOutputsAfterTwoOrThreeFrames) {
  DownMixer m(44100, 2);
  const auto in = stereo_ramp(441);
  const auto out = m.process(in);
  // 441 frames are 10 ms: 160 outputs, the last one possibly waiting for the next frame because
  // the phase accumulates rounding.
  EXPECT_NEAR(static_cast<double>(out.size()), 160.0, 1.0);
  // Replay the phase by hand: each output is the mean of the mono frames since the previous one.
  double phase = 0.0;
  std::size_t first = 0, k = 0;
  for (std::size_t i = 0; i < 441; ++i) {
    phase += 16000.0 / 44100.0;
    if (phase >= 1.0) {
      phase -= 1.0;
      const std::size_t count = i - first + 1;
      EXPECT_TRUE(count == 2 || count == 3) << i;
      float sum = 0.0f;
      for (std::size_t j = first; j <= i; ++j) sum += static_cast<float>(j) + 0.25f;
      ASSERT_LT(k, out.size());
      EXPECT_NEAR(out[k], sum / static_cast<float>(count), 1e-3) << k;
      ++k;
      first = i + 1;
    }
  }
  EXPECT_EQ(out.size(), k);
}

TEST(DownMixer, StateCarriesOverBetweenPacketsOfAnySize) {
  const auto in = stereo_ramp(4410);
  DownMixer whole(44100, 2);
  const auto expected = whole.process(in);
  DownMixer pieces(44100, 2);
  std::vector<float> got;
  // Packets of odd sizes, some ending in the middle of a frame.
  std::size_t off = 0, step = 1;
  while (off < in.size()) {
    const std::size_t n = std::min(step * 2, in.size() - off);
    pieces.process({in.data() + off, n}, got);
    off += n;
    step = step % 97 + 13;
  }
  EXPECT_EQ(got, expected);
}

TEST(DownMixer, SixteenKhzMonoPassesThroughAndAShortLastFrameIsAveragedAsItIs) {
  DownMixer mono(16000, 1);
  const std::vector<float> in{0.1f, -0.2f, 0.3f};
  EXPECT_EQ(mono.process(in), in);

  DownMixer stereo(16000, 2);
  const std::vector<float> odd{1.0f, 3.0f, 5.0f};  // the last frame has only its left sample
  const auto out = stereo.process(odd);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 2.0f);
  EXPECT_FLOAT_EQ(out[1], 5.0f);
}

TEST(DownMixer, LowerRatesKeepTheirDuration) {
  DownMixer m(8000, 1);
  const auto out = m.process(std::vector<float>(800, 0.5f));
  EXPECT_EQ(out.size(), 1600u);
  for (float v : out) EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST(DownMixer, WholeRecordingHelper) {
  EXPECT_EQ(to_16k_mono(stereo_ramp(48000), 48000, 2).size(), 16000u);
  EXPECT_NEAR(static_cast<double>(to_16k_mono(std::vector<float>(22050, 0.0f), 22050, 1).size()), 16000.0, 1.0);
}

}  // namespace
}  // namespace kiv::notetaker
