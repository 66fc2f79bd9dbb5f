/*
 * Pins the user-facing notices and the rules that decide when they are sent. The first test holds
 * a table of built notices against literal type, code and message text, so any rewording has to be
 * made in both places. The consent test feeds chosen answers through a small platform double and
 * checks which ones yield a notice. The remaining tests drive two stateful rules tick by tick:
 * each test makes its own rule object, and every expectation depends on the ticks before it, so
 * the order of calls matters.
 */
#include "notetaker/notices.h"

#include <gtest/gtest.h>

#include <memory>

#include "notetaker/platform/platform.h"

namespace kiv::notetaker {
namespace {

// The start-failure rows also pin how a code is chosen. Microphone error text beginning with
// "denied" gives mic-denied, while "no microphone: ..." gives mic-failed. For capture_start_failed
// the side decides first: Them gives system-audio-denied even for the bare text "e", and You gives
// the microphone wording.
TEST(Notices, CatalogueHasEveryCodeWithItsExactMessage) {
  struct Case {
    HealthNotice notice;
    const char* type;
    const char* code;
    const char* message;
  } cases[] = {
      {notice::mic_denied_by_settings(), "error", "mic-denied",
       "Microphone access is off for desktop apps in Windows Settings."},
      {notice::mic_start_failed("denied: Access denied (vmic)"), "error", "mic-denied",
       "The microphone did not start: denied: Access denied (vmic)"},
      {notice::mic_start_failed("no microphone: the sound server has none"), "error", "mic-failed",
       "The microphone did not start: no microphone: the sound server has none"},
      {notice::mic_start_failed("the audio device did not answer"), "error", "mic-failed",
       "The microphone did not start: the audio device did not answer"},
      {notice::system_audio_denied("no output device: x"), "error", "system-audio-denied",
       "Kiv can't hear this PC's sound (no output device: x)."},
      {notice::capture_start_failed(Side::Them, "e"), "error", "system-audio-denied",
       "Kiv can't hear this PC's sound (e)."},
      {notice::capture_start_failed(Side::You, "denied: e"), "error", "mic-denied",
       "The microphone did not start: denied: e"},
      {notice::model_failed("hash mismatch"), "error", "model-failed",
       "Kiv could not get its speech model: hash mismatch"},
      {notice::not_on_device("model path is not text"), "error", "not-on-device", "model path is not text"},
      {notice::capture_lost(Side::Them, "the default device changed"), "warning", "system-audio-lost",
       "Kiv lost this PC's sound for a moment and is picking it up again (the default device changed)."},
      {notice::capture_lost(Side::You, "x"), "warning", "mic-lost",
       "Kiv lost the microphone for a moment and is picking it up again (x)."},
      {notice::capture_retrying(Side::Them, "y"), "warning", "system-audio-lost",
       "Kiv can't hear this PC's sound right now and keeps trying (y)."},
      {notice::capture_retrying(Side::You, "y"), "warning", "mic-lost",
       "Kiv can't hear the microphone right now and keeps trying (y)."},
      {notice::capture_restarted(Side::Them), "warning", "system-audio-restarted",
       "This PC's sound changed, so Kiv picked it up again."},
      {notice::capture_restarted(Side::You), "warning", "mic-restarted",
       "The microphone changed, so Kiv picked it up again."},
      {notice::mic_silent(), "warning", "mic-silent",
       "Kiv hears nothing from the microphone. Check that it is on and not muted."},
      {notice::speech_slow(), "warning", "speech-slow",
       "This PC is turning speech into text slower than people talk. Lines will show late but none are lost."},
      {notice::speech_lost("speech to text failed: boom"), "warning", "speech-lost",
       "speech to text failed: boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.notice.type, c.type) << c.code;
    EXPECT_EQ(c.notice.code, c.code) << c.message;
    EXPECT_EQ(c.notice.message, c.message) << c.code;
    EXPECT_EQ(c.notice.is_error(), std::string(c.type) == "error");
    // Comparing the serialized text makes an additional or missing field fail too, not just a
    // wrong value.
    EXPECT_EQ(dump_compact(c.notice.to_json()), dump_compact(Json{
                                                      {"type", c.type}, {"code", c.code}, {"message", c.message}}));
  }
  EXPECT_EQ(dump_compact(stopped_event()), R"({"state":"stopped","type":"state"})");
}

// The consent string is the only thing that varies between instances; the other members return
// constants or do nothing.
class FixedConsent final : public Platform {
 public:
  explicit FixedConsent(std::string v) : v_(std::move(v)) {}
  std::string name() const override { return "test"; }
  std::uint32_t os_build() const override { return 0; }
  std::string mic_consent() const override { return v_; }
  void open_settings(SettingsPane) override {}
  void keep_awake(bool) override {}
  unsigned processor_count() const override { return 1; }

 private:
  std::string v_;
};

TEST(Notices, OnlyGrantedConsentLetsASessionStart) {
  EXPECT_FALSE(check_mic_consent(FixedConsent("granted")).has_value());
  for (const char* v : {"denied", "restricted", ""}) {
    auto n = check_mic_consent(FixedConsent(v));
    // Has to be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(n.has_value()) << v;
    EXPECT_EQ(n->code, "mic-denied");
    EXPECT_EQ(n->message, "Microphone access is off for desktop apps in Windows Settings.");
  }
  // The Linux platform answers "granted" unless told otherwise.
  EXPECT_FALSE(check_mic_consent(*make_native_platform()).has_value());
  EXPECT_TRUE(check_mic_consent(*make_native_platform("denied")).has_value());
}

// The ticks place the trigger between 6 and 7 pending jobs. After the first notice, falling to 1
// and climbing back to 7 stays quiet; only the tick with 0 re-arms the rule, so the next 7 sends
// again.
TEST(Notices, SpeechSlowIsSentOnceUntilTheQueueEmpties) {
  SpeechSlowRule rule;
  // pending jobs per tick, and whether that tick sends the notice
  struct Tick {
    std::size_t pending;
    bool sends;
  } ticks[] = {{6, false}, {7, true}, {8, false}, {12, false}, {1, false}, {7, false},
               {0, false}, {3, false}, {7, true},  {9, false}};
  int i = 0;
  for (const auto& t : ticks) {
    auto n = rule.on_tick(t.pending);
    EXPECT_EQ(n.has_value(), t.sends) << "tick " << i;
    if (n) {
      EXPECT_EQ(n->code, "speech-slow");
    }
    ++i;
  }
}

TEST(Notices, MicSilentAfter81TicksOfZerosNeverWhilePausedAndReArmedBySound) {
  MicSilenceRule rule;
  // Stays -1 if no tick sends, so a rule that never fires fails the check below instead of looping
  // on.
  int sent_at = -1;
  for (int i = 1; i <= 200 && sent_at < 0; ++i)
    if (rule.on_tick(true, false, 0.0f)) sent_at = i;
  EXPECT_EQ(sent_at, 81);  // 80 ticks make exactly 10 s, which is not more than 10 s
  // Another 200 silent ticks bring no second notice: one stretch of silence is reported once.
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(rule.on_tick(true, false, 0.0f));

  // Sound re-arms it; the count starts again.
  EXPECT_FALSE(rule.on_tick(true, false, 0.01f));
  EXPECT_EQ(rule.total_seconds(), 0.0);
  // Had any of the earlier silence been kept, one of these 80 ticks would already send.
  for (int i = 1; i <= 80; ++i) EXPECT_FALSE(rule.on_tick(true, false, 0.0f)) << i;
  EXPECT_TRUE(rule.on_tick(true, false, 0.0f));
}

TEST(Notices, MicSilenceTotalHoldsWithoutAudioOrWhilePaused) {
  MicSilenceRule rule;
  for (int i = 0; i < 40; ++i) rule.on_tick(true, false, 0.0f);
  // 40 ticks at 125 ms each make 5 s, half of the limit.
  EXPECT_DOUBLE_EQ(rule.total_seconds(), 5.0);
  // No packets at all (that is the stall rule's business) and paused zeros: the total stays.
  for (int i = 0; i < 500; ++i) {
    // Counting either kind of tick would add 62.5 s over the loop, well past the 10 s limit, so a
    // notice would show up here.
    EXPECT_FALSE(rule.on_tick(false, false, 0.0f));
    EXPECT_FALSE(rule.on_tick(true, true, 0.0f));
  }
  EXPECT_DOUBLE_EQ(rule.total_seconds(), 5.0);
  // Sound heard while paused still re-arms.
  rule.on_tick(true, true, 0.2f);
  EXPECT_DOUBLE_EQ(rule.total_seconds(), 0.0);
}

}  // namespace
}  // namespace kiv::notetaker
