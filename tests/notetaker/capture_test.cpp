/*
 * Checks how a capture starts, gets lost and comes back, from the bare timing rules up to real
 * threads. The first tests feed made-up times to RecoveryPolicy and SideCapture, with FakeStarter
 * in place of a device, so they need no waiting. The next ones run start_capture on a real thread
 * with a ScriptedSource; test and thread share a Script, and results arrive through an Inbox. The
 * last ones start backends by name and play silence and WAV files in real time. Generation numbers
 * run through it all, telling the current capture's messages from those of a replaced one.
 */
#include "notetaker/capture.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kiv::notetaker {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// ---- The recovery policy, on made-up times ----

CaptureTime at(double seconds) {
  // Counts from the clock's epoch. The tick tests step by 0.125 s, which a double holds exactly,
  // so repeated additions do not drift.
  return CaptureTime{} + std::chrono::duration_cast<CaptureClock::duration>(std::chrono::duration<double>(seconds));
}

TEST(RecoveryPolicy, WhenARestartIsDue) {
  // All times are in seconds. A negative next_attempt_after_success_at means that no success is
  // reported to the policy, so 0 stays usable as a real time.
  struct Case {
    const char* name;
    Side side;
    bool has_capture;
    double now, next_attempt_after_success_at, last_audio;
    bool due;
  } cases[] = {
      // A fresh policy's next attempt is the session's creation (t = 0).
      {"them without capture", Side::Them, false, 0.125, -1, 0, true},
      {"you without capture", Side::You, false, 0.125, -1, 0, true},
      {"them with capture, silent for ages", Side::Them, true, 100, -1, 0, false},
      {"you stalled 3.125 s", Side::You, true, 10.125, -1, 7.0, true},
      {"you quiet exactly 3 s", Side::You, true, 10.0, -1, 7.0, false},
      {"you delivering", Side::You, true, 10.0, -1, 9.9, false},
      // After a success the side settles for 3 s before any rule applies again.
      {"stalled, but settling", Side::You, true, 12.0, 10.0, 0, false},
      {"stalled, settled", Side::You, true, 13.0, 10.0, 0, true},
      {"no capture, but settling", Side::Them, false, 12.9, 10.0, 0, false},
  };
  for (const auto& c : cases) {
    RecoveryPolicy p(c.side, at(0));
    if (c.next_attempt_after_success_at >= 0) p.on_success(at(c.next_attempt_after_success_at));
    // The quiet limit is strict: with last audio at 7.0, a check at 10.0 is exactly 3 s and not
    // due, while 10.125 is. The settling limit is inclusive: after a success at 10.0, a check at
    // 13.0 is due again.
    EXPECT_EQ(p.restart_due(at(c.now), c.has_capture, at(c.last_audio)), c.due) << c.name;
  }
}

// A starter that fails a given number of times, then succeeds; it records every attempt.
struct FakeStarter {
  // Counts down by one with each failed attempt; at 0 every further attempt succeeds. Tests set it
  // again midway to script the next outage.
  int failures_left = 0;
  std::vector<std::pair<Side, std::uint64_t>> calls;

  // The returned function keeps a pointer to this object, so the FakeStarter must outlive the
  // SideCapture that uses it. The tests declare it first for that reason.
  CaptureStarter fn() {
    return [this](Side side, std::uint64_t generation) {
      calls.emplace_back(side, generation);
      if (failures_left > 0) {
        --failures_left;
        return CaptureStart{std::nullopt, "no output device: unplugged"};
      }
      return CaptureStart{
          CaptureHandle(side == Side::Them ? "loopback" : "mic", std::make_shared<std::atomic<bool>>(false), {}),
          {}};
    };
  }
};

// The engine's tick loop, reduced to capture recovery: a lost capture is retried on the next tick,
// then after 2, 4, 8, 16, 30, 30 s; the first success settles it.
TEST(SideCapture, RetriesALostCaptureWithGrowingDelays) {
  FakeStarter starter;
  SideCapture side(Side::Them, starter.fn(), at(0));
  // start returns the error text, so an empty optional means success.
  ASSERT_FALSE(side.start().has_value());
  EXPECT_EQ(side.source_kind(), "loopback");
  EXPECT_EQ(side.generation(), 0u);

  // Silence on a working PC-sound capture never restarts it.
  for (double t = 0.125; t < 10; t += 0.125) EXPECT_FALSE(side.on_tick(at(t), at(0)).has_value());

  // Seven failures and then a success make eight attempts, enough to reach the 30 s cap and see it
  // repeat.
  starter.failures_left = 7;
  // The loss falls between two ticks, at 10.05, so the first retry can come at 10.125 at the
  // earliest. Generation 0 is the one that start used.
  auto lost = side.on_lost(0, "the default device changed", at(10.05));
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->code, "system-audio-lost");
  EXPECT_NE(lost->message.find("for a moment"), std::string::npos);
  EXPECT_FALSE(side.has_capture());
  EXPECT_EQ(side.source_kind(), "none");

  std::vector<double> attempts;
  std::vector<HealthNotice> notices;
  // The attempts land at 10.125, 12.125, 16.125, 24.125, 40.125, 70.125, 100.125 and 130.125, so
  // the limit of 200 leaves room and only ends the loop if recovery never succeeds.
  for (double t = 10.125; t < 200; t += 0.125) {
    if (auto r = side.on_tick(at(t), at(0))) {
      attempts.push_back(t);
      notices.push_back(r->notice);
      if (r->ok) {
        EXPECT_EQ(r->source_kind, "loopback");
        break;
      }
    }
  }
  ASSERT_EQ(attempts.size(), 8u);
  const double gaps[] = {2, 4, 8, 16, 30, 30, 30};
  EXPECT_DOUBLE_EQ(attempts[0], 10.125);  // the tick right after the loss
  for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_DOUBLE_EQ(attempts[i] - attempts[i - 1], gaps[i - 1]) << i;
  // The last notice is left out because it belongs to the successful attempt and is checked
  // separately below.
  for (std::size_t i = 0; i + 1 < notices.size(); ++i) {
    EXPECT_EQ(notices[i].code, "system-audio-lost");
    EXPECT_EQ(notices[i].message,
              "Kiv can't hear this PC's sound right now and keeps trying (no output device: unplugged).");
  }
  EXPECT_EQ(notices.back().code, "system-audio-restarted");
  // Each attempt ran with a new generation.
  ASSERT_EQ(starter.calls.size(), 9u);
  // Call 0 is the initial start and calls 1 to 8 are the restarts. Failed attempts use up a number
  // too, so a late message from one cannot pass for the current capture's.
  for (std::size_t i = 0; i < starter.calls.size(); ++i) EXPECT_EQ(starter.calls[i].second, i);
  EXPECT_TRUE(side.has_capture());
  EXPECT_EQ(side.policy().retry_delay(), RecoveryPolicy::kFirstDelay);

  // The delays start over after a success.
  starter.failures_left = 1;
  // Five seconds after the success at 130.125, which is past the 3 s settling time that would
  // otherwise hold back the retry.
  const double t0 = attempts.back() + 5;
  ASSERT_TRUE(side.on_lost(side.generation(), "x", at(t0)));
  auto r1 = side.on_tick(at(t0 + 0.125), at(0));
  ASSERT_TRUE(r1 && !r1->ok);
  // The failed attempt was at t0 + 0.125, so with the first delay of 2 s the next is due at t0 +
  // 2.125; at t0 + 2.0 it is still too early.
  EXPECT_FALSE(side.on_tick(at(t0 + 2.0), at(0)));
  auto r2 = side.on_tick(at(t0 + 2.125), at(0));
  ASSERT_TRUE(r2 && r2->ok);
}

TEST(SideCapture, StalledMicrophoneIsRestartedAndOldGenerationsAreIgnored) {
  FakeStarter starter;
  SideCapture mic(Side::You, starter.fn(), at(0));
  ASSERT_FALSE(mic.start().has_value());
  EXPECT_EQ(mic.source_kind(), "mic");

  // Audio until t = 5, then nothing: the restart comes on the first tick more than 3 s later.
  std::optional<SideCapture::Restart> r;
  double when = 0;
  // Last audio stays at 5.0. The tick at 8.0 is exactly 3 s later and does nothing; the one at
  // 8.125 restarts.
  for (double t = 5.125; t < 20 && !r; t += 0.125) {
    r = mic.on_tick(at(t), at(5.0));
    when = t;
  }
  ASSERT_TRUE(r.has_value());
  EXPECT_DOUBLE_EQ(when, 8.125);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->notice.code, "mic-restarted");
  EXPECT_EQ(r->notice.message, "The microphone changed, so Kiv picked it up again.");
  EXPECT_EQ(mic.generation(), 1u);

  // A late Lost from the replaced capture changes nothing.
  EXPECT_FALSE(mic.on_lost(0, "old", at(9)).has_value());
  EXPECT_TRUE(mic.has_capture());
  // The restart moved the generation from 0 to 1, so samples still queued from the replaced
  // microphone are turned away.
  EXPECT_TRUE(mic.accepts(1));
  EXPECT_FALSE(mic.accepts(0));
}

TEST(SideCapture, StartFailureIsReturned) {
  FakeStarter starter;
  starter.failures_left = 1;
  SideCapture s(Side::You, starter.fn(), at(0));
  EXPECT_EQ(s.start().value_or(""), "no output device: unplugged");
  EXPECT_FALSE(s.has_capture());
}

// ---- The capture thread and its start handshake, with scripted sources ----

struct Script {
  // The test sets the plain fields before start_capture and leaves them alone afterwards, so the
  // thread can read them without the mutex. thread_name is written by the thread and needs mu;
  // destroyed is atomic so that tests can poll it.
  std::chrono::milliseconds open_delay{0};
  OpenResult open_result = OpenResult::kind("loopback");
  std::string run_error;      // returned by run() after posting one chunk; empty: run until stopped
  bool ignore_stop_for_a_while = false;
  std::mutex mu;
  std::string thread_name;
  std::atomic<bool> destroyed{false};
};

class ScriptedSource final : public CaptureSource {
 public:
  explicit ScriptedSource(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  // The Script is held by shared pointer, so the flag can still be read after the source is gone.
  // It tells a test that the capture has let go of its source.
  ~ScriptedSource() override { s_->destroyed = true; }
  OpenResult open(Side, const std::atomic<bool>&) override {
    // The system writes at most 16 bytes, terminator included, so the zeroed buffer always ends in
    // a null.
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    {
      std::lock_guard lock(s_->mu);
      s_->thread_name = name;
    }
    // Sleeps through any stop request, like a driver that blocks inside open. The lock is already
    // released here, so a test reading thread_name does not wait for it.
    std::this_thread::sleep_for(s_->open_delay);
    return s_->open_result;
  }
  std::string run(CaptureLink& link) override {
    link.post_samples({0.5f, 0.25f});
    link.post_samples({});  // nothing is posted for an empty read
    if (!s_->run_error.empty()) return s_->run_error;
    while (!link.stop_requested()) std::this_thread::sleep_for(5ms);
    return "error after stop";  // must not be posted
  }

 private:
  std::shared_ptr<Script> s_;
};

// Keeps receiving until the deadline, even after messages have arrived. That is what lets a test
// claim that nothing more was posted, at the price of the full wait on each call.
std::vector<EngineMessage> drain(Inbox& inbox, Ms wait = 200ms) {
  std::vector<EngineMessage> out;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (auto m = inbox.receive_until(until)) out.push_back(std::move(*m));
  return out;
}

TEST(StartCapture, SuccessGivesTheKindAndTheThreadPostsWithItsGeneration) {
  auto script = std::make_shared<Script>();
  auto inbox = std::make_shared<Inbox>();
  auto started = start_capture(std::make_unique<ScriptedSource>(script), Side::Them, 7, inbox);
  ASSERT_TRUE(started) << started.error;
  EXPECT_EQ(started.handle->source_kind(), "loopback");
  {
    std::lock_guard lock(script->mu);
    // The system keeps 15 characters of "kiv-capture-them".
    EXPECT_EQ(script->thread_name, capture_thread_name(Side::Them).substr(0, 15));
  }
  auto msgs = drain(*inbox);
  // One message from two post_samples calls: the empty one left no trace.
  ASSERT_EQ(msgs.size(), 1u);
  auto* s = std::get_if<SamplesMsg>(&msgs[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->side, Side::Them);
  EXPECT_EQ(s->generation, 7u);
  EXPECT_EQ(s->samples, (std::vector<float>{0.5f, 0.25f}));

  started.handle->stop_and_wait();
  // Checked without polling, because stop_and_wait returns only once the thread is done.
  EXPECT_TRUE(script->destroyed);  // the thread released its source
  EXPECT_TRUE(drain(*inbox, 50ms).empty()) << "an error after the stop flag must not be posted";
}

TEST(StartCapture, AFailingRunPostsLost) {
  auto script = std::make_shared<Script>();
  script->open_result = OpenResult::kind("mic");
  script->run_error = "the default device changed";
  auto inbox = std::make_shared<Inbox>();
  auto started = start_capture(std::make_unique<ScriptedSource>(script), Side::You, 3, inbox);
  ASSERT_TRUE(started);
  {
    std::lock_guard lock(script->mu);
    // This name has exactly 15 characters, so unlike the one for the other side it is not cut.
    EXPECT_EQ(script->thread_name, "kiv-capture-you");
  }
  auto msgs = drain(*inbox);
  // The chunk posted before the failure comes first and the loss after it, so audio already read
  // is not dropped.
  ASSERT_EQ(msgs.size(), 2u);
  auto* lost = std::get_if<LostMsg>(&msgs[1]);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->side, Side::You);
  EXPECT_EQ(lost->generation, 3u);
  EXPECT_EQ(lost->error, "the default device changed");
}

TEST(StartCapture, OpenFailureIsReturnedAndTheThreadHasEnded) {
  auto script = std::make_shared<Script>();
  script->open_result = OpenResult::failure("denied: Access denied");
  auto inbox = std::make_shared<Inbox>();
  auto started = start_capture(std::make_unique<ScriptedSource>(script), Side::You, 0, inbox);
  EXPECT_FALSE(started);
  EXPECT_EQ(started.error, "denied: Access denied");
  // Checked straight away, so a failed open must have released the source before start_capture
  // returns.
  EXPECT_TRUE(script->destroyed);
  EXPECT_TRUE(drain(*inbox, 50ms).empty());
}

TEST(StartCapture, ASilentDeviceTimesOutAndItsThreadEndsOnItsOwn) {
  auto script = std::make_shared<Script>();
  // The open takes 1500 ms and the starter gives up after 100 ms. Any return before 1400 ms
  // therefore proves that it did not sit out the open.
  script->open_delay = 1500ms;
  auto inbox = std::make_shared<Inbox>();
  const auto t0 = std::chrono::steady_clock::now();
  auto started = start_capture(std::make_unique<ScriptedSource>(script), Side::Them, 0, inbox, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1400ms);  // the starter did not wait for the open
  EXPECT_FALSE(started);
  EXPECT_EQ(started.error, "the audio device did not answer");
  // The thread sees its stop flag once its open returns, and ends without posting.
  for (int i = 0; i < 500 && !script->destroyed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(script->destroyed);
  EXPECT_TRUE(drain(*inbox, 50ms).empty());
}

TEST(StartCapture, DropDoesNotWait) {
  auto script = std::make_shared<Script>();
  auto inbox = std::make_shared<Inbox>();
  auto started = start_capture(std::make_unique<ScriptedSource>(script), Side::Them, 0, inbox);
  ASSERT_TRUE(started);
  started.handle->drop();
  // drop may return while the thread still runs, so the test polls for up to 2 s instead of
  // checking at once.
  for (int i = 0; i < 200 && !script->destroyed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(script->destroyed);
}

// ---- Factory and the device-free backends ----

TEST(CaptureFactory, NamesBackendsBySetting) {
  struct Case {
    const char* spec;
    bool ok;
  } cases[] = {{"pulse", true},       {"silence", true},  {"file:a.wav,b.wav", true}, {"file:a.wav", false},
               {"file:,b.wav", false}, {"file:a.wav,", false}, {"wasapi", false},       {"", false}};
  // A file setting needs two non-empty paths around the comma, one for each side. The paths need
  // not exist here, since a missing file is reported when the capture starts, not when the source
  // is made.
  for (const auto& c : cases) {
    std::string error;
    auto src = make_capture_source(c.spec, Side::Them, &error);
    EXPECT_EQ(src != nullptr, c.ok) << c.spec;
    if (!c.ok) {
      EXPECT_NE(error.find("unknown capture"), std::string::npos) << c.spec;
    }
  }
}

// Collects what a capture delivers for a while; returns the samples.
std::vector<float> collect(Inbox& inbox, Ms for_how_long, std::uint64_t generation) {
  std::vector<float> all;
  const auto until = std::chrono::steady_clock::now() + for_how_long;
  while (auto m = inbox.receive_until(until)) {
    if (auto* s = std::get_if<SamplesMsg>(&*m)) {
      // These checks are non-fatal because gtest's ASSERT macros do not compile in a function that
      // returns a value.
      EXPECT_EQ(s->generation, generation);
      EXPECT_FALSE(s->samples.empty());
      all.insert(all.end(), s->samples.begin(), s->samples.end());
    } else if (auto* l = std::get_if<LostMsg>(&*m)) {
      ADD_FAILURE() << "lost: " << l->error;
    }
  }
  return all;
}

TEST(CaptureBackends, SilenceDeliversZerosInRealTime) {
  auto inbox = std::make_shared<Inbox>();
  auto started = start_capture("silence", Side::You, 2, inbox);
  ASSERT_TRUE(started) << started.error;
  EXPECT_EQ(started.handle->source_kind(), "mic");
  const auto t0 = std::chrono::steady_clock::now();
  auto got = collect(*inbox, 600ms, 2);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  started.handle->stop_and_wait();
  // Paced by the clock: about 16 samples per millisecond, never ahead of it.
  EXPECT_LE(static_cast<double>(got.size()), secs * 16000 + 1600);
  EXPECT_GE(static_cast<double>(got.size()), 4000.0);
  for (float v : got) ASSERT_EQ(v, 0.0f);
}

// Writes 32-bit float samples, 8 bytes for each stereo frame: 4800 frames give 38400 data bytes.
// Numbers go out in the host's byte order, so the file is valid only on a little-endian machine,
// as WAV requires.
void write_wav_48k_stereo(const std::filesystem::path& p, std::size_t frames, float value) {
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = static_cast<std::uint32_t>(frames * 8);
  f.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk and
  // 8 for the data header make 36.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  // Format 3 is IEEE float; the more common 1 would make readers take the samples for integers.
  u16(3);
  u16(2);
  u32(48000);
  u32(48000 * 8);
  u16(8);
  u16(32);
  f.write("data", 4);
  u32(bytes);
  // Both channels carry the same constant, so mixing to mono and resampling should leave the value
  // unchanged.
  for (std::size_t i = 0; i < frames * 2; ++i) f.write(reinterpret_cast<const char*>(&value), 4);
}

TEST(CaptureBackends, FilePlaysEachSidesRecordingConvertedTo16kThenZeros) {
  // The process id keeps test runs going on at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-capture-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  write_wav_48k_stereo(dir / "them.wav", 4800, 0.5f);  // 100 ms
  write_wav_48k_stereo(dir / "you.wav", 4800, -0.25f);
  const std::string spec = "file:" + (dir / "them.wav").string() + "," + (dir / "you.wav").string();

  for (Side side : {Side::Them, Side::You}) {
    auto inbox = std::make_shared<Inbox>();
    auto started = start_capture(spec, side, 0, inbox);
    ASSERT_TRUE(started) << started.error;
    EXPECT_EQ(started.handle->source_kind(), side == Side::Them ? "loopback" : "mic");
    auto got = collect(*inbox, 400ms, 0);
    started.handle->stop_and_wait();
    // 3200 samples are 200 ms of the 400 ms collected: the whole recording and at least as much of
    // the silence after it.
    ASSERT_GE(got.size(), 3200u);
    const float expected = side == Side::Them ? 0.5f : -0.25f;
    // 4800 frames at 48 kHz become 1600 samples at 16 kHz. The differing values also show that
    // each side got its own file.
    for (std::size_t i = 0; i < 1600; ++i) ASSERT_FLOAT_EQ(got[i], expected) << i;
    for (std::size_t i = 1600; i < got.size(); ++i) ASSERT_EQ(got[i], 0.0f) << i;
  }

  auto inbox = std::make_shared<Inbox>();
  // The first path belongs to Side::Them, so the error must name nope.wav and not the second file.
  auto missing = start_capture("file:" + (dir / "nope.wav").string() + ",x.wav", Side::Them, 0, inbox);
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.error.find("nope.wav"), std::string::npos) << missing.error;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv::notetaker
