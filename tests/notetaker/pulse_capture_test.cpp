// The PulseAudio backend against a real server: tools/dev/test-env.sh starts a private one with the
// null sink "spk" as default output and "vmic" (fed through sink "micfeed") as default input. Test
// audio is spoken by espeak-ng at test time. Without a reachable server these tests skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "notetaker/capture.h"
#include "notetaker/platform/linux/pulse_capture.h"
#include "notetaker/wav.h"

namespace kiv::notetaker {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string sh_out(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sh("timeout 5 pactl info >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no PulseAudio server is reachable (run the tests through tools/dev/test-env.sh)";
    if (sh("command -v espeak-ng >/dev/null && command -v paplay >/dev/null") != 0)
      GTEST_SKIP() << "espeak-ng or paplay is not installed";
    // These tests change the server's defaults: one at a time across test processes.
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    const std::string lock_path = std::string(rt ? rt : "/tmp") + "/kiv-pulse-tests.lock";
    lock_fd_ = ::open(lock_path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(lock_fd_, 0);
    for (int i = 0; i < 1200 && flock(lock_fd_, LOCK_EX | LOCK_NB) != 0; ++i) std::this_thread::sleep_for(50ms);
    dir_ = fs::temp_directory_path() / ("kiv-pulse-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    speech_ = dir_ / "speech.wav";
    ASSERT_EQ(sh("espeak-ng -w '" + speech_.string() + "' 'Hello, this is the other party speaking.'"), 0);
  }
  void TearDown() override {
    if (!alt_module_.empty()) sh("pactl unload-module " + alt_module_ + " >/dev/null 2>&1");
    if (lock_fd_ >= 0) {
      sh("pactl set-default-sink spk; pactl set-default-source vmic");
      ::close(lock_fd_);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Collects everything delivered for `how_long`, failing on a Lost.
  static std::vector<float> collect(Inbox& inbox, std::chrono::milliseconds how_long, Side side) {
    std::vector<float> all;
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (auto m = inbox.receive_until(until)) {
      if (auto* s = std::get_if<SamplesMsg>(&*m)) {
        EXPECT_EQ(s->side, side);
        all.insert(all.end(), s->samples.begin(), s->samples.end());
      } else if (auto* l = std::get_if<LostMsg>(&*m)) {
        ADD_FAILURE() << "capture lost: " << l->error;
      }
    }
    return all;
  }

  // First and last sample louder than `level`, in samples.
  static std::pair<std::size_t, std::size_t> loud_span(const std::vector<float>& v, float level) {
    std::size_t first = v.size(), last = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (std::fabs(v[i]) > level) {
        first = std::min(first, i);
        last = i;
      }
    return {first, last};
  }

  // Plays the speech into `sink` while `side` is captured; checks it arrives whole at 16 kHz.
  void expect_speech_arrives(Side side, const std::string& sink, const char* kind) {
    auto inbox = std::make_shared<Inbox>();
    auto started = start_capture(make_pulse_source(), side, 4, inbox);
    ASSERT_TRUE(started) << started.error;
    EXPECT_EQ(started.handle->source_kind(), kind);

    // A freshly connected stream on the private server's null devices gets its first data only after
    // about 2 s; play once the capture is really delivering.
    ASSERT_TRUE(wait_first_samples(*inbox, 5000ms)) << "no audio within 5 s";
    const auto t0 = std::chrono::steady_clock::now();
    std::thread player([&] { sh("timeout 20 paplay --device=" + sink + " '" + speech_.string() + "'"); });
    auto got = collect(*inbox, 5000ms, side);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    player.join();
    started.handle->stop_and_wait();

    // 16 000 samples per second of wall-clock time (give or take buffering).
    EXPECT_NEAR(static_cast<double>(got.size()) / secs, 16000.0, 1600.0);
    // The spoken part lasts as long as in the file converted to 16 kHz: the rate is right.
    auto file = read_wav(speech_);
    ASSERT_TRUE(file) << file.error;
    const auto reference = file.audio->to_16k_mono();
    const auto [rf, rl] = loud_span(reference, 0.05f);
    const auto [gf, gl] = loud_span(got, 0.05f);
    ASSERT_LT(gf, got.size()) << "nothing loud arrived";
    EXPECT_NEAR(static_cast<double>(gl - gf), static_cast<double>(rl - rf), 1600.0);
    float peak = 0.0f, ref_peak = 0.0f;
    for (float v : got) peak = std::max(peak, std::fabs(v));
    for (float v : reference) ref_peak = std::max(ref_peak, std::fabs(v));
    EXPECT_NEAR(peak, ref_peak, 0.2f * ref_peak);
  }

  static bool wait_first_samples(Inbox& inbox, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (auto m = inbox.receive_until(until))
      if (std::holds_alternative<SamplesMsg>(*m)) return true;
    return false;
  }

  // Loads a second null sink; returns its name.
  std::string add_alt_sink() {
    const std::string name = "kiv_test_alt_" + std::to_string(::getpid());
    alt_module_ = sh_out("pactl load-module module-null-sink sink_name=" + name + " rate=44100 channels=2");
    EXPECT_FALSE(alt_module_.empty());
    return name;
  }

  // Waits for the capture to end; returns its Lost text.
  static std::string wait_lost(Inbox& inbox, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (auto m = inbox.receive_until(until))
      if (auto* l = std::get_if<LostMsg>(&*m)) return l->error;
    return "(no Lost within the bound)";
  }

  int lock_fd_ = -1;
  fs::path dir_;
  fs::path speech_;
  std::string alt_module_;
};

TEST_F(PulseCapture, WhatThePcPlaysArrivesOnThemAt16kHz) { expect_speech_arrives(Side::Them, "spk", "loopback"); }

TEST_F(PulseCapture, WhatTheMicrophoneHearsArrivesOnYouAt16kHz) {
  expect_speech_arrives(Side::You, "micfeed", "mic");
}

TEST_F(PulseCapture, SwitchingTheDefaultOutputEndsTheThemCapture) {
  const std::string alt = add_alt_sink();
  auto inbox = std::make_shared<Inbox>();
  auto started = start_capture(make_pulse_source(), Side::Them, 9, inbox);
  ASSERT_TRUE(started) << started.error;
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(sh("pactl set-default-sink " + alt), 0);
  EXPECT_EQ(wait_lost(*inbox, 4000ms), "the default device changed");
  started.handle->stop_and_wait();

  // A restart records the new default: what plays there arrives.
  auto again = start_capture(make_pulse_source(), Side::Them, 10, inbox);
  ASSERT_TRUE(again) << again.error;
  ASSERT_TRUE(wait_first_samples(*inbox, 5000ms));
  std::thread player([&] { sh("timeout 20 paplay --device=" + alt + " '" + speech_.string() + "'"); });
  auto got = collect(*inbox, 4500ms, Side::Them);
  player.join();
  again.handle->stop_and_wait();
  float peak = 0.0f;
  for (float v : got) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.1f);
}

TEST_F(PulseCapture, SwitchingTheDefaultMicrophoneEndsTheYouCapture) {
  const std::string alt = add_alt_sink();
  auto inbox = std::make_shared<Inbox>();
  auto started = start_capture(make_pulse_source(), Side::You, 1, inbox);
  ASSERT_TRUE(started) << started.error;
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(sh("pactl set-default-source " + alt + ".monitor"), 0);
  EXPECT_EQ(wait_lost(*inbox, 4000ms), "the default device changed");
  started.handle->stop_and_wait();
}

TEST_F(PulseCapture, StoppingEndsTheThreadWithoutALost) {
  auto inbox = std::make_shared<Inbox>();
  auto started = start_capture(make_pulse_source(), Side::Them, 0, inbox);
  ASSERT_TRUE(started) << started.error;
  std::this_thread::sleep_for(300ms);
  const auto t0 = std::chrono::steady_clock::now();
  started.handle->stop_and_wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // seen within one 100 ms wait, with slack
  while (auto m = inbox->try_receive()) EXPECT_FALSE(std::holds_alternative<LostMsg>(*m));
}

TEST(PulseCaptureNoServer, AnUnreachableServerIsAStartError) {
  auto inbox = std::make_shared<Inbox>();
  auto started = start_capture(make_pulse_source("unix:/nonexistent/kiv/native"), Side::You, 0, inbox);
  EXPECT_FALSE(started);
  EXPECT_EQ(started.error.rfind("can't reach the sound server: ", 0), 0u) << started.error;
}

}  // namespace
}  // namespace kiv::notetaker
