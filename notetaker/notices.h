// Health notices: the "warning" and "error" events that tell the agent in plain words what is wrong
// with a session and what the engine does about it. One catalogue of codes and messages, and the
// rules that decide when the tick-driven ones are raised.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "notetaker/json.h"
#include "notetaker/types.h"

namespace kiv::notetaker {

class Platform;

struct HealthNotice {
  std::string type;  // "warning" (the session goes on) or "error" (the session ends)
  std::string code;
  std::string message;

  bool is_error() const { return type == "error"; }
  // {"code": ..., "message": ..., "type": ...}
  Json to_json() const;
};

// The event that must follow every "error" notice at once.
Json stopped_event();

namespace notice {

// "this PC's sound" / "the microphone"; capitalised: "This PC's sound" / "The microphone".
std::string_view side_phrase(Side side, bool capitalised = false);
// "system-audio-" or "mic-" followed by `suffix`.
std::string side_code(Side side, std::string_view suffix);

// Errors: the session ends.
HealthNotice mic_denied_by_settings();
// "mic-denied" when the capture error begins with "denied", "mic-failed" otherwise.
HealthNotice mic_start_failed(const std::string& capture_error);
HealthNotice system_audio_denied(const std::string& capture_error);
HealthNotice model_failed(const std::string& store_error);
HealthNotice not_on_device(const std::string& load_error);
// The start error of a side at session start: "system-audio-denied" or mic_start_failed.
HealthNotice capture_start_failed(Side side, const std::string& capture_error);

// Warnings: the session goes on.
HealthNotice capture_lost(Side side, const std::string& capture_error);      // "for a moment"
HealthNotice capture_retrying(Side side, const std::string& start_error);    // "keeps trying"
HealthNotice capture_restarted(Side side);
HealthNotice mic_silent();
HealthNotice speech_slow();
HealthNotice speech_lost(const std::string& recognition_error);

}  // namespace notice

// Microphone consent before a session starts: only "granted" lets it go on. Returns the error
// notice to send when it may not.
std::optional<HealthNotice> check_mic_consent(const Platform& platform);
std::optional<HealthNotice> check_mic_consent(std::string_view consent);

// "speech-slow": raised once when 7 or more recognition jobs are pending, re-armed by a tick that
// finds none pending.
class SpeechSlowRule {
 public:
  static constexpr std::size_t kPendingLimit = 7;
  std::optional<HealthNotice> on_tick(std::size_t pending_jobs);
  bool sent() const { return sent_; }
  void reset() { sent_ = false; }

 private:
  bool sent_ = false;
};

// "mic-silent": a microphone that keeps delivering exact zeros for more than 10 s. Each tick (every
// 125 ms) of zeros adds 0.125 s; any real sound re-arms the rule. No audio at all, or a paused
// session, leaves the total alone.
class MicSilenceRule {
 public:
  static constexpr double kTickSeconds = 0.125;
  static constexpr double kLimitSeconds = 10.0;
  // `mic_audio_recent`: the microphone's last audio arrived less than 0.5 s ago. `peak_sample`: the
  // largest absolute microphone sample since the previous tick.
  std::optional<HealthNotice> on_tick(bool mic_audio_recent, bool paused, float peak_sample);
  double total_seconds() const { return total_; }
  bool sent() const { return sent_; }
  void reset() {
    total_ = 0.0;
    sent_ = false;
  }

 private:
  double total_ = 0.0;
  bool sent_ = false;
};

}  // namespace kiv::notetaker
