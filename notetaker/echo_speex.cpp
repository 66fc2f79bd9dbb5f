// speexdsp's echo canceller (a multi-delay block frequency-domain adaptive filter) followed by its
// preprocessor's residual echo suppression. It has no delay estimate of its own: the filter is made
// long enough to reach the longest delay expected plus the room's tail.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "notetaker/echo.h"

namespace kiv::notetaker {
namespace {

constexpr int kRate = 16000;
constexpr int kTailSamples = 6400;  // 400 ms: delays up to 250 ms and the room's reflections

spx_int16_t to16(float v) {
  return static_cast<spx_int16_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

class SpeexFilter final : public EchoFrameFilter {
 public:
  SpeexFilter() {
    echo_ = speex_echo_state_init(static_cast<int>(kFrame), kTailSamples);
    int rate = kRate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    pre_ = speex_preprocess_state_init(static_cast<int>(kFrame), kRate);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    // The residual echo suppression works through the denoiser's gains, so that stays on.
    int on = 1, off = 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  }
  ~SpeexFilter() override {
    speex_preprocess_state_destroy(pre_);
    speex_echo_state_destroy(echo_);
  }
  SpeexFilter(const SpeexFilter&) = delete;
  SpeexFilter& operator=(const SpeexFilter&) = delete;

  void reset() override { speex_echo_state_reset(echo_); }

  void process(const float* far, const float* near, float* out) override {
    spx_int16_t f[kFrame], n[kFrame], o[kFrame];
    for (std::size_t i = 0; i < kFrame; ++i) {
      f[i] = to16(far[i]);
      n[i] = to16(near[i]);
    }
    speex_echo_cancellation(echo_, n, f, o);
    speex_preprocess_run(pre_, o);
    for (std::size_t i = 0; i < kFrame; ++i) out[i] = static_cast<float>(o[i]) / 32768.0f;
  }

 private:
  SpeexEchoState* echo_ = nullptr;
  SpeexPreprocessState* pre_ = nullptr;
};

}  // namespace

std::unique_ptr<EchoFrameFilter> make_speex_echo_filter() { return std::make_unique<SpeexFilter>(); }

}  // namespace kiv::notetaker
