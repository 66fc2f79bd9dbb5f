// Audio capture: each side ("them", the PC's sound; "you", the microphone) is captured on a thread of
// its own, turned into 16 kHz mono float and posted to the engine's inbox as SamplesMsg; a running
// capture that fails posts LostMsg. Backends: "pulse" (the sound server; "wasapi" on Windows), "silence" (digital zeros)
// and "file:THEM.wav,YOU.wav" (a recording per side, played in real time).
//
// Also the recovery policy the engine runs on every tick: when a lost or stalled capture is started
// again, and how the wait between failed attempts grows. It is plain logic over times handed in by
// the caller, so it runs as fast as a test likes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "notetaker/engine.h"
#include "notetaker/notices.h"
#include "notetaker/types.h"

namespace kiv::notetaker {

namespace capture {
// Source kinds.
inline constexpr const char* kProcess = "process";    // PC sound without this program's own
inline constexpr const char* kLoopback = "loopback";  // everything the default output plays
inline constexpr const char* kMic = "mic";            // the default microphone
// Error texts of this module.
inline constexpr const char* kNoAnswer = "the audio device did not answer";
inline constexpr const char* kDefaultChanged = "the default device changed";
inline constexpr std::chrono::milliseconds kStartWait{5000};
// The capture setting that names the system's audio devices: "pulse" (the sound server) on
// Linux, "wasapi" on Windows.
const char* device_name();
}  // namespace capture

// The thread's side of a running capture: what it posts and the flag it watches.
class CaptureLink {
 public:
  CaptureLink(Side side, std::uint64_t generation, std::shared_ptr<Inbox> inbox,
              std::shared_ptr<std::atomic<bool>> stop)
      : side_(side), generation_(generation), inbox_(std::move(inbox)), stop_(std::move(stop)) {}

  Side side() const { return side_; }
  std::uint64_t generation() const { return generation_; }
  bool stop_requested() const { return stop_->load(); }
  const std::atomic<bool>& stop_flag() const { return *stop_; }
  // Posts the samples as one SamplesMsg; nothing for an empty vector.
  void post_samples(std::vector<float> samples);
  void post_lost(std::string error);

 private:
  Side side_;
  std::uint64_t generation_;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// What opening a source gave: its kind ("process", "loopback", "mic") or an error text.
struct OpenResult {
  bool ok = false;
  std::string text;
  static OpenResult kind(std::string k) { return {true, std::move(k)}; }
  static OpenResult failure(std::string e) { return {false, std::move(e)}; }
};

// One backend instance captures one side once. Both calls run on the capture thread.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Opens the device. May give up early when `stop` becomes true (the starter stopped waiting).
  virtual OpenResult open(Side side, const std::atomic<bool>& stop) = 0;
  // Delivers audio through `link` until its stop flag is set (returns an empty text) or the capture
  // fails (returns the error text).
  virtual std::string run(CaptureLink& link) = 0;
};

// A running capture. Destroying it stops the thread and waits for it.
class CaptureHandle {
 public:
  CaptureHandle() = default;
  CaptureHandle(std::string kind, std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : kind_(std::move(kind)), stop_(std::move(stop)), thread_(std::move(thread)) {}
  CaptureHandle(CaptureHandle&&) = default;
  CaptureHandle& operator=(CaptureHandle&& other) noexcept;
  ~CaptureHandle() { stop_and_wait(); }

  const std::string& source_kind() const { return kind_; }
  // Sets the stop flag and waits until the thread has ended.
  void stop_and_wait();
  // Sets the stop flag and lets the thread end by itself.
  void drop();

 private:
  std::string kind_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

struct CaptureStart {
  std::optional<CaptureHandle> handle;
  std::string error;
  explicit operator bool() const { return handle.has_value(); }
};

// Starts `source` on the thread "kiv-capture-them" or "kiv-capture-you" and waits at most
// `answer_within` for it to open. On failure the thread is stopped and waited for; on time-out it is
// stopped and left to end on its own, with the error "the audio device did not answer".
CaptureStart start_capture(std::unique_ptr<CaptureSource> source, Side side, std::uint64_t generation,
                           std::shared_ptr<Inbox> inbox,
                           std::chrono::milliseconds answer_within = capture::kStartWait);

// The backend named by a capture setting: "pulse", "silence" or "file:THEM.wav,YOU.wav" (the file of
// the given side). Nothing, with `error` set, for a setting that names no backend.
std::unique_ptr<CaptureSource> make_capture_source(const std::string& spec, Side side, std::string* error);
// make_capture_source + start_capture.
CaptureStart start_capture(const std::string& spec, Side side, std::uint64_t generation,
                           std::shared_ptr<Inbox> inbox,
                           std::chrono::milliseconds answer_within = capture::kStartWait);

// Backends.
// The system's audio devices: the sound server on Linux (platform/linux/pulse_capture.h), WASAPI
// on Windows (platform/windows/wasapi_capture.h).
std::unique_ptr<CaptureSource> make_device_source();
// Digital zeros in real time.
std::unique_ptr<CaptureSource> make_silence_source();
// A WAV file (any rate and channel count) played in real time, then zeros as a quiet device would.
std::unique_ptr<CaptureSource> make_file_source(std::string path);

// Names the calling thread (shortened to what the system allows).
void name_this_thread(const std::string& name);
// "kiv-capture-them" or "kiv-capture-you".
std::string capture_thread_name(Side side);

using CaptureClock = std::chrono::steady_clock;
using CaptureTime = CaptureClock::time_point;

// When a side's capture is started again: a lost capture on the next tick, then after 2, 4, 8, 16
// and every 30 s while attempts fail; a microphone that delivered nothing for 3 s is restarted too.
class RecoveryPolicy {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{2000};
  static constexpr std::chrono::milliseconds kMaxDelay{30000};
  static constexpr std::chrono::milliseconds kSettle{3000};
  static constexpr std::chrono::milliseconds kStall{3000};

  RecoveryPolicy(Side side, CaptureTime session_created) : side_(side), next_attempt_(session_created) {}

  bool restart_due(CaptureTime now, bool has_capture, CaptureTime last_audio) const;
  void on_lost(CaptureTime now) { next_attempt_ = now; }
  void on_success(CaptureTime now);
  void on_failure(CaptureTime now);

  CaptureTime next_attempt() const { return next_attempt_; }
  std::chrono::milliseconds retry_delay() const { return retry_delay_; }

 private:
  Side side_;
  CaptureTime next_attempt_;
  std::chrono::milliseconds retry_delay_ = kFirstDelay;
};

// Starts a side's capture with a given generation.
using CaptureStarter = std::function<CaptureStart(Side side, std::uint64_t generation)>;
CaptureStarter make_capture_starter(std::string spec, std::shared_ptr<Inbox> inbox,
                                    std::chrono::milliseconds answer_within = capture::kStartWait);

// One side's capture with its generation and recovery policy: what the engine keeps per side.
class SideCapture {
 public:
  SideCapture(Side side, CaptureStarter starter, CaptureTime session_created)
      : side_(side), starter_(std::move(starter)), policy_(side, session_created) {}

  // The first start of the session (generation 0). The error text on failure.
  std::optional<std::string> start();

  // A LostMsg arrived. For the current generation the capture is stopped (waiting for its thread)
  // and the "for a moment" notice returned; the caller flushes the side's segmenter. An older
  // generation gives nothing.
  std::optional<HealthNotice> on_lost(std::uint64_t generation, const std::string& error, CaptureTime now);

  struct Restart {
    bool ok = false;
    std::string source_kind;  // the new capture's, when ok
    HealthNotice notice;      // "...-restarted" or the "keeps trying" "...-lost"
  };
  // Runs the restart rules for this tick. When a restart was attempted its outcome is returned; on
  // success the caller sets the side's last audio to now (and, for "them", the session's source).
  std::optional<Restart> on_tick(CaptureTime now, CaptureTime last_audio);

  void stop_and_wait();
  bool has_capture() const { return handle_.has_value(); }
  bool accepts(std::uint64_t generation) const { return generation == generation_; }
  std::uint64_t generation() const { return generation_; }
  std::string source_kind() const { return handle_ ? handle_->source_kind() : std::string("none"); }
  const RecoveryPolicy& policy() const { return policy_; }

 private:
  Side side_;
  CaptureStarter starter_;
  RecoveryPolicy policy_;
  std::optional<CaptureHandle> handle_;
  std::uint64_t generation_ = 0;
};

}  // namespace kiv::notetaker
