#include "notetaker/segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kiv::notetaker {
namespace {

constexpr std::size_t F = seg::kFrame;

// A stretch of frames at one level: alternating +A/-A has a mean square of exactly A^2.
struct Run {
  std::size_t frames;
  float db;  // -120 or below means digital silence
};

std::vector<float> signal(std::initializer_list<Run> runs) {
  std::vector<float> out;
  for (const Run& r : runs) {
    const float a = r.db <= -120.0f ? 0.0f : std::pow(10.0f, r.db / 20.0f);
    for (std::size_t i = 0; i < r.frames * F; ++i) out.push_back(i % 2 ? -a : a);
  }
  return out;
}

// One side fed like a live capture: 100 ms chunks, each arriving when its audio ends, with the other
// side silent.
struct Stream {
  explicit Stream(Side side) : seg(side) {}
  Segmenter seg;
  std::uint64_t fed = 0;
  std::vector<SpeechSegment> closed;

  void push(const std::vector<float>& audio, std::size_t chunk = 1600) {
    for (std::size_t off = 0; off < audio.size(); off += chunk) {
      const std::size_t n = std::min(chunk, audio.size() - off);
      fed += n;
      const auto elapsed = static_cast<std::int64_t>(fed * 1000 / 16000);
      auto out = seg.push_chunk({audio.data() + off, n}, chunk_start_ms(elapsed, n), seg::kNoAudioYetMs,
                                seg::kLevelFloorDb);
      for (auto& s : out) closed.push_back(std::move(s));
    }
  }
};

TEST(ChunkTimeBase, StartIsArrivalMinusDurationAndNeverNegative) {
  struct Case {
    std::int64_t elapsed;
    std::size_t n;
    std::int64_t start;
  } cases[] = {
      {1000, 1600, 900}, {100, 1600, 0}, {50, 1600, 0}, {101, 1600, 1}, {1000, 1, 1000}, {1000, 17, 999},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_start_ms(c.elapsed, c.n), c.start) << c.elapsed << " " << c.n;
}

TEST(BlockLevel, FloorsAndMeanSquare) {
  const std::vector<float> zeros(320, 0.0f);
  EXPECT_FLOAT_EQ(block_level_db(zeros.data(), zeros.size()), -120.0f);
  const auto half = signal({{1, -6.0206f}});
  EXPECT_NEAR(block_level_db(half.data(), half.size()), -6.0206f, 1e-3);
  const std::vector<float> tiny(320, 1e-7f);  // mean square 1e-14 is floored at 1e-12
  EXPECT_FLOAT_EQ(block_level_db(tiny.data(), tiny.size()), -120.0f);
}

TEST(Segmenter, ChunkLevelUsesLoudestBlockAndShortLastBlock) {
  Segmenter s(Side::Them);
  std::vector<float> chunk(320, 0.0f);
  for (int i = 0; i < 80; ++i) chunk.push_back(i % 2 ? -0.1f : 0.1f);  // -20 dB over its own 80 samples
  s.push_chunk(chunk, 500, seg::kNoAudioYetMs, -120.0f);
  EXPECT_NEAR(s.last_chunk_level_db(), -20.0f, 1e-3);
  EXPECT_EQ(s.audio_end_ms(), 500 + 400 * 1000 / 16000);
}

// How much speech makes a kept segment: onset frame plus speech frames must reach 4000 samples.
TEST(Segmenter, MinimumVoicedLength) {
  struct Case {
    const char* name;
    std::size_t speech_frames;
    std::size_t gap_frames;  // silence between speech frames (below the 60-frame end of speech)
    std::size_t kept;
  } cases[] = {
      {"single click", 1, 0, 0},
      {"12 frames in a row", 12, 0, 0},
      {"13 frames in a row", 13, 0, 1},
      {"12 frames spread out", 12, 30, 0},
      {"13 frames spread out", 13, 30, 1},
  };
  for (const auto& c : cases) {
    Stream st(Side::Them);
    st.push(signal({{100, -120}}));
    for (std::size_t i = 0; i < c.speech_frames; ++i) st.push(signal({{1, -20}, {c.gap_frames, -120}}));
    EXPECT_TRUE(st.seg.in_speech()) << c.name;
    st.push(signal({{200, -120}}));
    EXPECT_FALSE(st.seg.in_speech()) << c.name;
    EXPECT_EQ(st.closed.size(), c.kept) << c.name;
  }
}

TEST(Segmenter, PreRollReachesBack380MsBeforeOnsetAndTrailingSilenceIsTrimmedTo300Ms) {
  struct Case {
    std::size_t silence_before;
    std::size_t chunk;
    std::uint64_t start_ms;
    std::size_t pre_roll_frames;
  } cases[] = {
      {100, 1600, 2000 - 380, 20},  // onset at 2000 ms
      {100, 160, 2000 - 380, 20},   // small chunks: the pre-roll spans many of them
      {100, 7000, 2000 - 380, 20},  // chunks that do not align with frames
      {5, 1600, 0, 6},              // early speech: the pre-roll is what there is
  };
  for (const auto& c : cases) {
    Stream st(Side::You);
    st.push(signal({{c.silence_before, -120}, {50, -20}, {100, -120}}), c.chunk);
    ASSERT_EQ(st.closed.size(), 1u) << c.silence_before << "/" << c.chunk;
    EXPECT_EQ(st.closed[0].start_ms, c.start_ms) << c.silence_before << "/" << c.chunk;
    // pre-roll (ending with the onset frame) + 49 more speech frames + 300 ms of silence
    EXPECT_EQ(st.closed[0].samples.size(), (c.pre_roll_frames + 49 + 15) * F) << c.chunk;
    // The segment begins with the audio heard before the onset.
    EXPECT_EQ(st.closed[0].samples[0], 0.0f);
    EXPECT_NE(st.closed[0].samples[(c.pre_roll_frames - 1) * F], 0.0f);
  }
}

TEST(Segmenter, EndsAfterExactly60SilentFrames) {
  Stream st(Side::Them);
  st.push(signal({{50, -120}, {30, -20}, {59, -120}}), 320);
  EXPECT_TRUE(st.seg.in_speech());
  EXPECT_TRUE(st.closed.empty());
  st.push(signal({{1, -120}}), 320);
  EXPECT_FALSE(st.seg.in_speech());
  ASSERT_EQ(st.closed.size(), 1u);
}

TEST(Segmenter, LongMonologueIsSplitAtTheQuietestFrameOfItsLast2Seconds) {
  Stream st(Side::Them);
  // Frames 0-9 silent, speech from frame 10 for 25 s with a quieter (still voiced) frame at 950
  // and another, equally quiet, at 980: the earlier one wins.
  std::vector<float> audio = signal({{10, -120}, {940, -20}, {1, -30}, {29, -20}, {1, -30}, {279, -20}});
  st.push(audio);
  ASSERT_EQ(st.closed.size(), 1u);
  EXPECT_EQ(st.closed[0].start_ms, 0u);
  EXPECT_EQ(st.closed[0].samples.size(), 951 * F);
  EXPECT_LE(st.closed[0].samples.size(), seg::kMaxSegment);
  ASSERT_TRUE(st.seg.in_speech());
  EXPECT_EQ(st.seg.open_start_ms(), 951 * F * 1000 / 16000);
  EXPECT_EQ(st.seg.open_length(), (1260 - 951) * F);

  st.push(signal({{100, -120}}));
  ASSERT_EQ(st.closed.size(), 2u);
  EXPECT_EQ(st.closed[1].start_ms, 19020u);
  EXPECT_EQ(st.closed[1].samples.size(), (1260 - 951 + 15) * F);
  // Nothing is lost or doubled across the cut.
  EXPECT_EQ(st.closed[0].samples.back(), audio[951 * F - 1]);
  EXPECT_EQ(st.closed[1].samples.front(), audio[951 * F]);
}

// After a 20 s split the rest of the sentence belongs to speech already heard: a tail shorter than
// the minimum voiced length is still kept; a tail of silence alone is not sent.
TEST(Segmenter, ATailAfterTheSplitIsKeptHoweverShort) {
  struct Case { const char* name; std::size_t tail_frames; std::size_t segments; };
  const Case cases[] = {{"100 ms of words", 5, 2}, {"one frame", 1, 2}, {"1 s of words", 50, 2}, {"no words", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream st(Side::Them);
    // 999 loud frames and a quieter last one: the split takes all 20 s, leaving nothing open.
    std::vector<float> audio = signal({{10, -120}, {989, -20}, {1, -30}});
    const auto tail = signal({{c.tail_frames, -20}, {100, -120}});
    audio.insert(audio.end(), tail.begin(), tail.end());
    st.push(audio);
    ASSERT_EQ(st.closed.size(), c.segments);
    EXPECT_EQ(st.closed[0].samples.size(), seg::kMaxSegment);
    if (c.segments == 2) {
      EXPECT_EQ(st.closed[1].start_ms, 20000u);
      EXPECT_EQ(st.closed[1].samples.size(), (c.tail_frames + 15) * F);
      EXPECT_EQ(st.closed[1].samples.front(), audio[1000 * F]);
    }
  }
}

TEST(Segmenter, SteadyHumFromTheFirstFrameIsNeverSpeech) {
  for (Side side : {Side::Them, Side::You}) {
    Stream st(side);
    st.push(signal({{2000, -30}}));
    EXPECT_FALSE(st.seg.in_speech());
    EXPECT_TRUE(st.closed.empty());
    EXPECT_NEAR(st.seg.noise_floor_db(), -30.0f, 1e-3);
  }
}

TEST(Segmenter, HumStartingLaterCountsAsSpeechUntilTheFloorCatchesUp) {
  Stream st(Side::Them);
  st.push(signal({{100, -100}}));
  EXPECT_NEAR(st.seg.noise_floor_db(), -100.0f, 1e-3);
  // 65 dB above the floor: the floor closes 0.1 % of the gap per frame, so about 1690 frames pass
  // before the hum is within 12 dB of it.
  st.push(signal({{1680, -35}}), 320);
  EXPECT_TRUE(st.seg.in_speech());
  EXPECT_LT(st.seg.noise_floor_db() + 12.0f, -35.0f);
  st.push(signal({{20, -35}}), 320);
  EXPECT_GE(st.seg.noise_floor_db() + 12.0f, -35.0f);
  st.push(signal({{60, -35}}), 320);
  EXPECT_FALSE(st.seg.in_speech());
  // One split at 20 s, then the rest closes when the hum stopped counting.
  EXPECT_EQ(st.closed.size(), 2u);
}

TEST(Segmenter, CrossTalkRaisesTheMicThresholdWhileThePcPlays) {
  struct Case {
    const char* name;
    float mic_db;
    std::int64_t gap_ms;  // this chunk's start minus the other side's audio end
    bool speech;
  } cases[] = {
      {"bleed while the PC plays", -35, 0, false},
      {"bleed overlapping the PC's chunk", -35, -80, false},
      {"agent talking over the PC", -25, 0, true},
      {"bleed at the window's edge", -35, 300, false},
      {"the rule lapses after 300 ms", -35, 301, true},
  };
  for (const auto& c : cases) {
    Segmenter mic(Side::You);
    std::int64_t t = 0;
    auto quiet = signal({{50, -120}});
    mic.push_chunk(quiet, t, seg::kNoAudioYetMs, -120.0f);
    t += 1000;
    auto talk = signal({{5, c.mic_db}});
    mic.push_chunk(talk, t, t - c.gap_ms, -20.0f);
    EXPECT_EQ(mic.in_speech(), c.speech) << c.name;
  }
}

TEST(Segmenter, ThemUsesA20DbCrossTalkMargin) {
  Segmenter pc(Side::Them);
  pc.push_chunk(signal({{50, -120}}), 0, seg::kNoAudioYetMs, -120.0f);
  pc.push_chunk(signal({{5, -31}}), 1000, 1000, -10.0f);  // threshold -30
  EXPECT_FALSE(pc.in_speech());
  pc.push_chunk(signal({{5, -29}}), 1100, 1100, -10.0f);
  EXPECT_TRUE(pc.in_speech());
}

TEST(Segmenter, FlushDropsThePartialFrameAndFinishesTheOpenSegment) {
  Stream st(Side::Them);
  st.push(signal({{50, -120}}));
  // 100 loud samples, then a flush: had they stayed, the next frame would be loud enough for speech.
  std::vector<float> loud(100, 0.5f);
  st.push(loud);
  EXPECT_EQ(st.seg.pending_frame_samples(), 100u);
  EXPECT_FALSE(st.seg.flush().has_value());
  EXPECT_EQ(st.seg.pending_frame_samples(), 0u);
  st.push(std::vector<float>(320, 0.0f));
  EXPECT_FALSE(st.seg.in_speech());

  // Flush with an open segment: it closes with its current silence run trimmed to 300 ms.
  st.push(signal({{30, -20}, {20, -120}}));
  ASSERT_TRUE(st.seg.in_speech());
  auto s = st.seg.flush();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->samples.size(), (20 + 29 + 15) * F);
  EXPECT_FALSE(st.seg.in_speech());
  EXPECT_FALSE(st.seg.flush().has_value());
}

TEST(Segmenter, FlushWithoutSpeechKeepsThePreRoll) {
  Stream st(Side::Them);
  st.push(signal({{100, -120}}));
  EXPECT_FALSE(st.seg.flush().has_value());
  st.push(signal({{20, -20}, {100, -120}}));
  ASSERT_EQ(st.closed.size(), 1u);
  EXPECT_EQ(st.closed[0].start_ms, 2000u - 380u);
}

TEST(Segmenter, OpenSegmentViewsForDrafts) {
  Stream st(Side::Them);
  st.push(signal({{100, -120}, {40, -20}}));
  ASSERT_TRUE(st.seg.in_speech());
  EXPECT_EQ(st.seg.open_length(), 59 * F);
  EXPECT_EQ(st.seg.open_samples().size(), 59 * F);
  EXPECT_EQ(st.seg.open_start_ms(), 1620u);
}

}  // namespace
}  // namespace kiv::notetaker
