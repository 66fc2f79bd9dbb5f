/*
 * Builds the warning and error notices that reach the agent and decides when some of them are due.
 * Small factory functions fix the code and wording of a problem and work in the caller's error
 * text where there is one. Two tick rules keep a running state and a sent flag, so a lasting
 * condition is reported once rather than on every tick. That state has no lock, so calls on one
 * rule object must not overlap.
 */
#include "notetaker/notices.h"

#include "notetaker/platform/platform.h"

namespace kiv::notetaker {
namespace {

HealthNotice warning(std::string code, std::string message) {
  return HealthNotice{"warning", std::move(code), std::move(message)};
}
// The type literal must stay exactly "error", because is_error() compares against it.
HealthNotice error(std::string code, std::string message) {
  return HealthNotice{"error", std::move(code), std::move(message)};
}

}  // namespace

Json HealthNotice::to_json() const { return Json{{"code", code}, {"message", message}, {"type", type}}; }

Json stopped_event() { return Json{{"state", "stopped"}, {"type", "state"}}; }

namespace notice {

// The views point at string literals, so they stay valid after the call.
std::string_view side_phrase(Side side, bool capitalised) {
  if (side == Side::Them) return capitalised ? "This PC's sound" : "this PC's sound";
  return capitalised ? "The microphone" : "the microphone";
}

std::string side_code(Side side, std::string_view suffix) {
  return std::string(side == Side::Them ? "system-audio-" : "mic-") + std::string(suffix);
}

HealthNotice mic_denied_by_settings() {
  return error("mic-denied", "Microphone access is off for desktop apps in Windows Settings.");
}

HealthNotice mic_start_failed(const std::string& capture_error) {
  // Only a match at position 0 counts: "denied by policy" gives "mic-denied", while "access
  // denied" gives "mic-failed".
  const bool denied = capture_error.rfind("denied", 0) == 0;
  return error(denied ? "mic-denied" : "mic-failed", "The microphone did not start: " + capture_error);
}

HealthNotice system_audio_denied(const std::string& capture_error) {
  return error("system-audio-denied", "Kiv can't hear this PC's sound (" + capture_error + ").");
}

HealthNotice model_failed(const std::string& store_error) {
  return error("model-failed", "Kiv could not get its speech model: " + store_error);
}

HealthNotice not_on_device(const std::string& load_error) { return error("not-on-device", load_error); }

HealthNotice capture_start_failed(Side side, const std::string& capture_error) {
  return side == Side::Them ? system_audio_denied(capture_error) : mic_start_failed(capture_error);
}

// Shares its code with capture_retrying, for example "system-audio-lost", so only the message
// tells the two apart.
HealthNotice capture_lost(Side side, const std::string& capture_error) {
  return warning(side_code(side, "lost"), "Kiv lost " + std::string(side_phrase(side)) +
                                              " for a moment and is picking it up again (" + capture_error +
                                              ").");
}

HealthNotice capture_retrying(Side side, const std::string& start_error) {
  return warning(side_code(side, "lost"), "Kiv can't hear " + std::string(side_phrase(side)) +
                                              " right now and keeps trying (" + start_error + ").");
}

HealthNotice capture_restarted(Side side) {
  return warning(side_code(side, "restarted"),
                 std::string(side_phrase(side, true)) + " changed, so Kiv picked it up again.");
}

HealthNotice mic_silent() {
  return warning("mic-silent", "Kiv hears nothing from the microphone. Check that it is on and not muted.");
}

HealthNotice speech_slow() {
  return warning("speech-slow",
                 "This PC is turning speech into text slower than people talk. Lines will show late but none "
                 "are lost.");
}

HealthNotice speech_lost(const std::string& recognition_error) {
  return warning("speech-lost", recognition_error);
}

}  // namespace notice

std::optional<HealthNotice> check_mic_consent(std::string_view consent) {
  // An empty or unknown answer counts as a refusal.
  if (consent == "granted") return std::nullopt;
  return notice::mic_denied_by_settings();
}

std::optional<HealthNotice> check_mic_consent(const Platform& platform) {
  return check_mic_consent(platform.mic_consent());
}

// Counts from 1 to 6 leave the flag alone: 7, 3, 8 pending raises one notice, while 7, 0, 7 raises
// two.
std::optional<HealthNotice> SpeechSlowRule::on_tick(std::size_t pending_jobs) {
  if (pending_jobs == 0) {
    sent_ = false;
    return std::nullopt;
  }
  if (pending_jobs >= kPendingLimit && !sent_) {
    sent_ = true;
    return notice::speech_slow();
  }
  return std::nullopt;
}

std::optional<HealthNotice> MicSilenceRule::on_tick(bool mic_audio_recent, bool paused, float peak_sample) {
  if (mic_audio_recent && !paused && peak_sample == 0.0f) {
    total_ += kTickSeconds;
    // The comparison is strict and 0.125 adds up without rounding, so 80 silent ticks reach
    // exactly 10.0 and the notice comes on the 81st.
    if (total_ > kLimitSeconds && !sent_) {
      sent_ = true;
      return notice::mic_silent();
    }
  } else if (peak_sample > 0.0f) {
    // Sound clears the total even while paused. Zeros during a pause reach neither branch, so 6 s
    // of silence before a pause and 5 s after it add up to a notice.
    total_ = 0.0;
    sent_ = false;
  }
  return std::nullopt;
}

}  // namespace kiv::notetaker
