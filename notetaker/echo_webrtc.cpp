// The WebRTC audio processing module's echo canceller (the one PulseAudio's echo-cancel module
// uses), in its delay-agnostic mode with the extended filter: the delay between the PC's sound and
// its echo is unknown and drifts, so the module estimates it itself instead of being told.
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <memory>

#include "notetaker/echo.h"

namespace kiv::notetaker {
namespace {

constexpr int kRate = 16000;

class WebRtcFilter final : public EchoFrameFilter {
 public:
  WebRtcFilter() { reset(); }

  void reset() override {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    apm_.reset(webrtc::AudioProcessing::Create(config));
    apm_->echo_cancellation()->enable_drift_compensation(false);
    apm_->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm_->echo_cancellation()->Enable(true);
    apm_->high_pass_filter()->Enable(true);
  }

  void process(const float* far, const float* near, float* out) override {
    const float* far_ch[] = {far};
    apm_->AnalyzeReverseStream(far_ch, kFrame, kRate, webrtc::AudioProcessing::kMono);
    // The estimated delay replaces this hint; the module wants one set before every frame.
    apm_->set_stream_delay_ms(0);
    const float* near_ch[] = {near};
    float* out_ch[] = {out};
    apm_->ProcessStream(near_ch, kFrame, kRate, webrtc::AudioProcessing::kMono, kRate,
                        webrtc::AudioProcessing::kMono, out_ch);
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
};

}  // namespace

std::unique_ptr<EchoFrameFilter> make_webrtc_echo_filter() { return std::make_unique<WebRtcFilter>(); }

}  // namespace kiv::notetaker
