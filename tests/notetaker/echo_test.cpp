// The microphone side's echo canceller on open-speaker recordings made from spoken clips (espeak-ng
// at test time): the far end through a room with a delay, a decaying echo path, a changing level
// and a drifting clock, plus the near end, with stretches of far end only, near end only and both.
#include "notetaker/echo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/echo_fixture/measure.h"

namespace kiv::notetaker {
namespace {

using echo_fixture::Delivery;
using echo_fixture::Fixture;
using echo_fixture::Room;

const std::optional<echo_fixture::Clips>& clips() {
  static const auto c = echo_fixture::standard_clips();
  return c;
}

class EchoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!echo_cancellation_built()) GTEST_SKIP() << "this build carries no echo canceller";
    if (!clips()) GTEST_SKIP() << "espeak-ng is needed to speak the clips";
  }
  static Fixture fixture(double delay_ms, double drift_ppm) {
    Room room;
    room.delay_ms = delay_ms;
    room.drift_ppm = drift_ppm;
    return echo_fixture::make_open_speaker(clips()->far, clips()->near, room);
  }
};

TEST(EchoRoom, AClickComesBackAfterTheDelayThenDecaysAndDriftMovesIt) {
  struct Case {
    double delay_ms, drift_ppm;
  } cases[] = {{20, 0}, {120, 0}, {250, 0}, {120, 100}, {120, -100}};
  for (const auto& c : cases) {
    Room room;
    room.delay_ms = c.delay_ms;
    room.drift_ppm = c.drift_ppm;
    room.level_change_db = 0.0;
    // Clicks 10 s apart; each comes back as the direct path, the loudest sample of its echo.
    std::vector<float> far(32 * 16000, 0.0f);
    for (std::size_t at : {16000u, 176000u, 336000u}) far[at] = 1.0f;
    const auto echo = echo_fixture::room_echo(far, room);
    for (std::size_t at : {16000u, 176000u, 336000u}) {
      std::size_t peak = at;
      for (std::size_t i = at; i < at + 8000; ++i)
        if (std::fabs(echo[i]) > std::fabs(echo[peak])) peak = i;
      // The far clock running fast brings later clicks sooner: 100 ppm is 1.6 samples a second.
      const double want = c.delay_ms * 16 - c.drift_ppm * 1e-6 * static_cast<double>(at);
      EXPECT_NEAR(static_cast<double>(peak - at), want, 1.0) << c.delay_ms << " " << c.drift_ppm << " " << at;
      // At the echo's level (a click that lands between two samples spreads over its neighbours).
      const double level = std::pow(10.0, room.echo_db / 20);
      EXPECT_LE(std::fabs(echo[peak]), level * 1.01);
      EXPECT_GE(std::fabs(echo[peak]), level * (c.drift_ppm == 0 ? 0.99 : 0.8));
      // Reflections follow and die away within the tail.
      double early = 0, late = 0;
      for (std::size_t i = peak + 8; i < peak + 800; ++i) early += std::fabs(echo[i]);
      for (std::size_t i = peak + 2000; i < peak + 6000; ++i) late += std::fabs(echo[i]);
      EXPECT_GT(early, 0.0);
      EXPECT_EQ(late, 0.0);
    }
  }
}

TEST_F(EchoTest, TheFixtureShowsTheFaultTheCancellerMends) {
  // Untouched, the microphone side starts segments while only the client talks.
  const Fixture f = fixture(120, 0);
  const auto raw = echo_fixture::score(f, f.you, true);
  EXPECT_GT(raw.far_only_starts, 0);
  EXPECT_LT(raw.erle_db, 1.0);
  // The layout: far only, near only, both, far only; the near end's two sentences are found alone.
  ASSERT_EQ(f.stretches.size(), 4u);
  EXPECT_EQ(f.stretches[0].kind, "far");
  EXPECT_EQ(f.stretches[1].kind, "near");
  EXPECT_EQ(f.stretches[2].kind, "both");
  EXPECT_EQ(f.stretches[3].kind, "far");
  EXPECT_EQ(raw.reference_segments, 2);
}

TEST_F(EchoTest, OverDelaysAndDriftTheEchoGoesAndTheAgentsWordsStay) {
  for (double delay : {20.0, 120.0, 250.0}) {
    for (double drift : {0.0, 100.0}) {
      const Fixture f = fixture(delay, drift);
      auto canceller = make_echo_canceller();
      const auto s = echo_fixture::score(f, echo_fixture::run_canceller(canceller.get(), f), false);
      const std::string where = "delay " + std::to_string(delay) + " ms, drift " + std::to_string(drift) + " ppm";
      EXPECT_GE(s.erle_db, 25.0) << where;
      EXPECT_EQ(s.far_only_starts, 0) << where;
      EXPECT_EQ(s.found, s.reference_segments) << where;
      EXPECT_LE(s.worst_start_error_ms, 100.0) << where;
    }
  }
}

// The fixture played `times` times in a row.
Fixture repeated(const Fixture& one, int times) {
  Fixture f = one;
  f.stretches.clear();
  f.them.clear();
  f.you.clear();
  f.near.clear();
  f.echo.clear();
  for (int i = 0; i < times; ++i) {
    const auto offset = static_cast<std::int64_t>(f.you.size() * 1000 / echo_fixture::kRate);
    for (auto s : one.stretches) f.stretches.push_back({s.kind, s.start_ms + offset, s.end_ms + offset});
    f.them.insert(f.them.end(), one.them.begin(), one.them.end());
    f.you.insert(f.you.end(), one.you.begin(), one.you.end());
    f.near.insert(f.near.end(), one.near.begin(), one.near.end());
    f.echo.insert(f.echo.end(), one.echo.begin(), one.echo.end());
  }
  return f;
}

TEST_F(EchoTest, ADelayBeyondTheFiltersReachIsFoundFromTheLevels) {
  // 400 ms (a wireless speaker): the first far sentence comes before any estimate can exist;
  // after it the echo goes and the agent's words stay.
  const Fixture f = fixture(400, 100);
  auto canceller = make_echo_canceller();
  const auto s = echo_fixture::score(f, echo_fixture::run_canceller(canceller.get(), f), false);
  for (const auto& seg : s.segments)
    EXPECT_FALSE(seg.start_ms >= f.stretches[3].start_ms - 400 && seg.start_ms < f.stretches[3].end_ms + 300)
        << seg.start_ms;
  EXPECT_EQ(s.found, s.reference_segments);
}

TEST_F(EchoTest, AFarDeviceWhoseClockDriftsIsKeptInStep) {
  // The PC-sound device delivers 1000 ppm more (or fewer) samples a second than the microphone
  // over two minutes: the far end is resampled so that its backlog does not wander (it would
  // otherwise gain or lose 120 ms), and the echo still goes.
  const Fixture f = repeated(fixture(120, 0), 3);
  for (double ppm : {1000.0, -1000.0}) {
    auto canceller = make_echo_canceller();
    Delivery d;
    d.near_chunk = 160;
    d.far_chunk = 160;
    d.far_arrival_ppm = ppm;
    std::size_t max_backlog = 0;
    const auto s = echo_fixture::score(f, echo_fixture::run_canceller(canceller.get(), f, d, &max_backlog), false);
    EXPECT_GE(s.erle_db, 25.0) << ppm;
    EXPECT_EQ(s.far_only_starts, 0) << ppm;
    // Near samples per far sample: 1 / (1 + ppm), followed to within a fifth.
    const double want = -ppm;
    const double got = (canceller->far_ratio() - 1.0) * 1e6;
    EXPECT_NEAR(got, want, std::fabs(want) / 5) << ppm;
    EXPECT_LT(max_backlog, 2080u + 1000u) << ppm;
  }
}

TEST_F(EchoTest, FarChunksArrivingAfterTheirNearChunksAndOfOtherSizesAreLinedUp) {
  const Fixture f = fixture(120, 100);
  for (Delivery d : {Delivery{800, 160, 0.0, true}, Delivery{160, 1600, 0.0, false}, Delivery{480, 320, 0.0, true}}) {
    auto canceller = make_echo_canceller();
    const auto s = echo_fixture::score(f, echo_fixture::run_canceller(canceller.get(), f, d), false);
    EXPECT_GE(s.erle_db, 25.0) << d.near_chunk << "/" << d.far_chunk;
    EXPECT_EQ(s.far_only_starts, 0) << d.near_chunk << "/" << d.far_chunk;
    EXPECT_EQ(s.found, s.reference_segments) << d.near_chunk << "/" << d.far_chunk;
  }
}

TEST_F(EchoTest, WithoutAFarEndTheMicrophoneWaitsNoLongerThanTheBoundAndNothingIsLost) {
  auto canceller = make_echo_canceller();
  const auto& near = clips()->near;
  std::size_t out = 0;
  for (std::size_t pos = 0; pos < near.size(); pos += 800) {
    const std::size_t n = std::min<std::size_t>(800, near.size() - pos);
    out += canceller->push_near(std::span<const float>(near).subspan(pos, n)).size();
    EXPECT_LE(canceller->held(), EchoCanceller::kMaxHeld + 800);
  }
  out += canceller->drain().size();
  EXPECT_EQ(out, near.size());
  EXPECT_EQ(canceller->held(), 0u);
}

}  // namespace
}  // namespace kiv::notetaker
