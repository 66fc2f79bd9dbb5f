// Lines the far end up with the near end and keeps their clocks in step, then runs two library
// filters. Pairing is by sample count from the moment the streams were lined up: far sample i goes
// with near sample i. Lining up makes the two queues equally long, since the newest sample of each
// arrived at about the same moment; a far stream that lags (its chunk arrives after the near one)
// only makes the near end wait, so the far end never reaches a filter after its echo.
//
// Delay: one filter gets the far end as paired, the other the far end held back by 130 ms, and
// each 10 ms frame keeps the quieter of their two results. Each library filter copes with a delay
// from 0 to about 130 ms by itself, so the pair covers 0 to about 260 ms from the first word on.
// Longer delays are found from the correlation of the two streams' level envelopes, and the far
// end is then held back by that much more.
//
// Drift: the far queue grows (or shrinks) against the near queue when the far device's clock is
// fast (or slow); its long-term average, held at its starting value by resampling the far end,
// keeps the pairing from wandering through a long call.
#include "notetaker/echo.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>

namespace kiv::notetaker {

std::unique_ptr<EchoFrameFilter> make_webrtc_echo_filter();
std::unique_ptr<EchoFrameFilter> make_speex_echo_filter();

namespace {

constexpr std::size_t kFrame = EchoFrameFilter::kFrame;
constexpr std::size_t kMaxFarBacklog = 32000;   // 2 s: the near end has stopped
constexpr std::size_t kLateHold = 2080;         // 130 ms: the second filter's extra delay

// Drift.
constexpr double kAverageSeconds = 10.0;        // how slowly the backlog average follows
constexpr std::size_t kSettleSamples = 32000;   // 2 s after lining up, the average is the target
constexpr std::size_t kUpdateSamples = 8000;    // the ratio changes at most every 0.5 s
constexpr double kPpmPerSample = 1.0;           // correction per sample of backlog off its target
constexpr double kMaxPpm = 2000.0;
constexpr int kResamplerQuality = 5;

// Long delays, from level envelopes with one point per 5 ms.
constexpr std::size_t kHop = 80;
constexpr std::size_t kEnvelopePoints = 160;     // 0.8 s window
constexpr std::size_t kMaxLagPoints = 100;       // 500 ms
constexpr std::size_t kEstimateEvery = 20;       // 100 ms
constexpr std::size_t kLeadPoints = 30;          // 150 ms: the far end may be held back too far
constexpr double kMinCorrelation = 0.6;
constexpr double kMinFarActivity = 0.25;         // share of the window where the far end is loud
constexpr std::int64_t kCoveredPoints = 64;      // 320 ms: the filter pair reaches about 260 ms, and
                                                 // estimates run late as a far sentence ends
constexpr std::int64_t kResidualPoints = 6;      // 30 ms left to the filters after a move

double energy(const float* x) {
  double e = 0;
  for (std::size_t i = 0; i < kFrame; ++i) e += double(x[i]) * x[i];
  return e;
}

float envelope_point(const float* x) {
  double e = 0;
  for (std::size_t i = 0; i < kHop; ++i) e += double(x[i]) * x[i];
  return static_cast<float>(10.0 * std::log10(e / kHop + 1e-10));
}

class AlignedCanceller final : public EchoCanceller {
 public:
  AlignedCanceller(std::unique_ptr<EchoFrameFilter> filter, std::unique_ptr<EchoFrameFilter> late)
      : filter_(std::move(filter)), late_(std::move(late)), late_far_(kLateHold, 0.0f) {
    int err = 0;
    resampler_ = speex_resampler_init(1, 16000, 16000, kResamplerQuality, &err);
  }
  ~AlignedCanceller() override {
    if (resampler_) speex_resampler_destroy(resampler_);
  }
  AlignedCanceller(const AlignedCanceller&) = delete;
  AlignedCanceller& operator=(const AlignedCanceller&) = delete;

  void push_far(std::span<const float> samples) override {
    if (samples.empty()) return;
    if (resampler_) {
      resampled_.resize(samples.size() + samples.size() / 100 + 64);
      auto in_len = static_cast<spx_uint32_t>(samples.size());
      auto out_len = static_cast<spx_uint32_t>(resampled_.size());
      speex_resampler_process_float(resampler_, 0, samples.data(), &in_len, resampled_.data(), &out_len);
      far_.insert(far_.end(), resampled_.begin(), resampled_.begin() + out_len);
    } else {
      far_.insert(far_.end(), samples.begin(), samples.end());
    }
    if (far_.size() > kMaxFarBacklog + near_.size()) {
      far_.erase(far_.begin(), far_.begin() + static_cast<std::ptrdiff_t>(far_.size() - near_.size()));
      aligned_ = false;
    }
  }

  std::vector<float> push_near(std::span<const float> samples) override {
    near_.insert(near_.end(), samples.begin(), samples.end());
    if (!aligned_ && !far_.empty()) line_up();
    if (aligned_) follow_drift(samples.size());
    std::vector<float> out;
    out.reserve(near_.size());
    while (near_.size() >= kFrame) {
      if (aligned_ && far_.size() >= kFrame) {
        run_frame(true, out);
      } else if (near_.size() > kMaxHeld) {
        // The far end is missing (a silent or stalled PC-sound capture): go on without it and
        // line up again when it comes back.
        run_frame(false, out);
        aligned_ = false;
        far_.clear();
      } else {
        break;
      }
    }
    return out;
  }

  std::vector<float> drain() override {
    std::vector<float> out;
    while (!near_.empty()) {
      const std::size_t real = std::min(near_.size(), kFrame);
      if (near_.size() < kFrame) near_.resize(kFrame, 0.0f);
      run_frame(aligned_ && far_.size() >= kFrame, out);
      out.resize(out.size() - (kFrame - real));
    }
    realign();
    return out;
  }

  std::size_t held() const override { return near_.size(); }
  void realign() override {
    aligned_ = false;
    far_.clear();
  }
  double far_ratio() const override { return ratio_; }
  std::size_t far_backlog() const override { return far_.size(); }

 private:
  // The newest far and near samples arrived at about the same moment: make the queues equally long
  // (plus what the far end is held back by).
  void line_up() {
    const std::size_t want = near_.size() + static_cast<std::size_t>(held_back_);
    if (far_.size() > want)
      far_.erase(far_.begin(), far_.begin() + static_cast<std::ptrdiff_t>(far_.size() - want));
    else
      far_.insert(far_.begin(), want - far_.size(), 0.0f);
    aligned_ = true;
    since_aligned_ = 0;
    average_ = 0.0;
    target_.reset();
    forget_envelopes();
  }

  void follow_drift(std::size_t n) {
    const double backlog =
        static_cast<double>(far_.size()) - static_cast<double>(near_.size()) - static_cast<double>(held_back_);
    const double a = std::min(1.0, static_cast<double>(n) / (kAverageSeconds * 16000.0));
    average_ += (backlog - average_) * a;
    since_aligned_ += n;
    if (!target_) {
      if (since_aligned_ >= kSettleSamples) target_ = average_;
      return;
    }
    since_update_ += n;
    if (since_update_ < kUpdateSamples || !resampler_) return;
    since_update_ = 0;
    const double ppm = std::clamp(-(average_ - *target_) * kPpmPerSample, -kMaxPpm, kMaxPpm);
    if (std::fabs(ppm - ppm_) < 2.0) return;
    ppm_ = ppm;
    ratio_ = 1.0 + ppm * 1e-6;
    // The resampler's fraction is input over output: 1 / ratio.
    speex_resampler_set_rate_frac(resampler_, 1000000u, static_cast<spx_uint32_t>(std::lround(1e6 * ratio_)),
                                  16000, 16000);
  }

  void run_frame(bool with_far, std::vector<float>& out) {
    float f[kFrame], n[kFrame], o[kFrame];
    for (std::size_t i = 0; i < kFrame; ++i) {
      n[i] = near_[i];
      f[i] = with_far ? far_[i] : 0.0f;
    }
    near_.erase(near_.begin(), near_.begin() + kFrame);
    if (with_far) far_.erase(far_.begin(), far_.begin() + kFrame);
    filter_->process(f, n, o);
    if (late_) run_late(f, n, o);
    out.insert(out.end(), o, o + kFrame);
    watch_delay(f, n);
  }

  void run_late(const float* f, const float* n, float* o) {
    late_far_.insert(late_far_.end(), f, f + kFrame);
    float lf[kFrame], lo[kFrame];
    std::copy(late_far_.begin(), late_far_.begin() + kFrame, lf);
    late_far_.erase(late_far_.begin(), late_far_.begin() + kFrame);
    late_->process(lf, n, lo);
    if (energy(lo) < energy(o)) std::copy(lo, lo + kFrame, o);
  }

  void forget_envelopes() {
    far_env_.clear();
    near_env_.clear();
    last_lag_.reset();
    agreeing_ = 0;
  }

  void watch_delay(const float* f, const float* n) {
    for (std::size_t k = 0; k < kFrame; k += kHop) {
      far_env_.push_back(envelope_point(f + k));
      near_env_.push_back(envelope_point(n + k));
    }
    if (far_env_.size() > kEnvelopePoints + kMaxLagPoints) {
      const std::size_t drop = far_env_.size() - (kEnvelopePoints + kMaxLagPoints);
      far_env_.erase(far_env_.begin(), far_env_.begin() + static_cast<std::ptrdiff_t>(drop));
      near_env_.erase(near_env_.begin(), near_env_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    if (++frames_since_estimate_ * (kFrame / kHop) < kEstimateEvery) return;
    frames_since_estimate_ = 0;
    const auto lag = lag_estimate();
    // Moving the far end costs the filters what they have learnt, and double talk can fool one
    // estimate: a move takes three agreeing estimates in a row.
    agreeing_ = lag && last_lag_ && std::llabs(*lag - *last_lag_) <= 1 ? agreeing_ + 1 : 0;
    last_lag_ = lag;
    if (!lag || agreeing_ < 2 || (*lag >= 0 && *lag <= kCoveredPoints)) return;
    move_far((*lag - kResidualPoints) * static_cast<std::int64_t>(kHop));
  }

  // The lag (in envelope points) at which the near envelope best follows the far one, when the
  // window holds enough far speech and the match is clear.
  std::optional<std::int64_t> lag_estimate() const {
    if (far_env_.size() < kEnvelopePoints + kMaxLagPoints) return std::nullopt;
    // The near window: the newest points, or earlier ones when the far end may come after the echo.
    const std::size_t lead = held_back_ > 0 ? kLeadPoints : 0;
    const std::size_t base = far_env_.size() - kEnvelopePoints - lead;
    float loudest = -100.0f;
    for (float v : far_env_) loudest = std::max(loudest, v);
    std::size_t active = 0;
    for (std::size_t i = base; i < far_env_.size(); ++i) active += far_env_[i] > loudest - 20.0f;
    if (loudest < -60.0f || static_cast<double>(active) < kMinFarActivity * kEnvelopePoints) return std::nullopt;
    auto stats = [](const std::deque<float>& v, std::size_t from) {
      double m = 0;
      for (std::size_t i = 0; i < kEnvelopePoints; ++i) m += v[from + i];
      m /= static_cast<double>(kEnvelopePoints);
      double var = 0;
      for (std::size_t i = 0; i < kEnvelopePoints; ++i) var += (v[from + i] - m) * (v[from + i] - m);
      return std::pair<double, double>(m, std::sqrt(var));
    };
    const auto [nm, ns] = stats(near_env_, base);
    if (ns <= 0) return std::nullopt;
    double best = -1.0;
    std::int64_t best_lag = 0;
    const auto first = -static_cast<std::int64_t>(lead);
    const auto last = static_cast<std::int64_t>(kMaxLagPoints - lead);
    for (std::int64_t lag = first; lag <= last; ++lag) {
      const auto from = static_cast<std::size_t>(static_cast<std::int64_t>(base) - lag);
      const auto [fm, fs] = stats(far_env_, from);
      if (fs <= 0) continue;
      double c = 0;
      for (std::size_t i = 0; i < kEnvelopePoints; ++i) c += (far_env_[from + i] - fm) * (near_env_[base + i] - nm);
      c /= fs * ns;
      if (c > best) {
        best = c;
        best_lag = lag;
      }
    }
    if (best < kMinCorrelation) return std::nullopt;
    return best_lag;
  }

  // Holds the far end back by `samples` more (fewer when negative, never below none).
  void move_far(std::int64_t samples) {
    const std::int64_t applied = std::max<std::int64_t>(-held_back_, samples);
    if (applied > 0) {
      far_.insert(far_.begin(), static_cast<std::size_t>(applied), 0.0f);
    } else {
      const auto drop = std::min<std::size_t>(static_cast<std::size_t>(-applied), far_.size());
      far_.erase(far_.begin(), far_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    held_back_ += applied;
    filter_->reset();
    if (late_) late_->reset();
    std::fill(late_far_.begin(), late_far_.end(), 0.0f);
    forget_envelopes();
  }

  std::unique_ptr<EchoFrameFilter> filter_;
  std::unique_ptr<EchoFrameFilter> late_;
  std::deque<float> late_far_;
  SpeexResamplerState* resampler_ = nullptr;
  std::vector<float> resampled_;
  std::deque<float> far_, near_;
  bool aligned_ = false;

  std::size_t since_aligned_ = 0, since_update_ = 0;
  double average_ = 0.0;
  std::optional<double> target_;
  double ppm_ = 0.0;
  double ratio_ = 1.0;

  std::deque<float> far_env_, near_env_;
  std::size_t frames_since_estimate_ = 0;
  std::optional<std::int64_t> last_lag_;
  int agreeing_ = 0;
  std::int64_t held_back_ = 0;
};

}  // namespace

bool echo_cancellation_built() { return true; }

std::unique_ptr<EchoFrameFilter> make_echo_filter(EchoLibrary library) {
  return library == EchoLibrary::Speex ? make_speex_echo_filter() : make_webrtc_echo_filter();
}

std::unique_ptr<EchoCanceller> make_echo_canceller(std::unique_ptr<EchoFrameFilter> filter,
                                                   std::unique_ptr<EchoFrameFilter> late) {
  if (!filter) return nullptr;
  return std::make_unique<AlignedCanceller>(std::move(filter), std::move(late));
}

std::unique_ptr<EchoCanceller> make_echo_canceller(EchoLibrary library) {
  return make_echo_canceller(make_echo_filter(library), make_echo_filter(library));
}

std::unique_ptr<EchoCanceller> make_echo_canceller() { return make_echo_canceller(kDefaultEchoLibrary); }

}  // namespace kiv::notetaker
