// Lines the far end up with the near end and keeps their clocks in step, then runs two library
// filters. Pairing is by sample count from the moment the streams were lined up: far sample i goes
// with near sample i. Lining up makes the two queues equally long, since the newest sample of each
// arrived at about the same moment; a far stream that lags (its chunk arrives after the near one)
// only makes the near end wait, so the far end never reaches a filter after its echo.
//
// Delay: one filter gets the far end as paired, the other the far end held back by 130 ms, and the
// result is that of the filter which has recently left less. Each library filter copes with a delay
// from 0 to about 130 ms by itself, so the pair covers 0 to about 260 ms from the first word on.
// Longer delays are found from the correlation of the two streams' level envelopes, and the far
// end is then held back by that much more.
//
// Drift: the far queue grows (or shrinks) against the near queue when the far device's clock is
// fast (or slow); its long-term average, held at its starting value by resampling the far end,
// keeps the pairing from wandering through a long call. The correction is a few hundred parts per
// million at most, so the resampler is a cubic interpolator whose step follows it smoothly
// (speexdsp's resampler, tried first, produced non-numbers once its ratio was changed in flight).
#include "notetaker/echo.h"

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
// The far end starts held back by 2.5 ms: measured on the open-speaker fixtures, the agent's first
// syllables while both talk survive the library's suppressor better at short delays with it.
constexpr std::int64_t kInitialHold = 40;
constexpr double kChoiceSmoothing = 0.1;        // per 10 ms frame: about 100 ms
constexpr double kChoiceMargin = 2.0;           // 3 dB less to switch filters

// Drift.
constexpr double kAverageSeconds = 10.0;        // how slowly the backlog average follows
constexpr std::size_t kSettleSamples = 32000;   // 2 s after lining up, the average is the target
constexpr std::size_t kUpdateSamples = 8000;    // the ratio changes at most every 0.5 s
constexpr double kPpmPerSample = 1.0;           // correction per sample of backlog off its target
constexpr double kMaxPpm = 2000.0;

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

// Resamples a stream by a ratio close to 1 that may change between calls: Catmull-Rom
// interpolation at a fractional read position that advances by `step` input samples per output.
class DriftResampler {
 public:
  void set_step(double step) { step_ = step; }
  void process(std::span<const float> in, std::deque<float>& out) {
    hist_.insert(hist_.end(), in.begin(), in.end());
    while (pos_ + 2.0 < static_cast<double>(hist_.size())) {
      const auto i = static_cast<std::size_t>(pos_);
      const double f = pos_ - static_cast<double>(i);
      const double p0 = hist_[i - 1], p1 = hist_[i], p2 = hist_[i + 1], p3 = hist_[i + 2];
      out.push_back(static_cast<float>(
          p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)))));
      pos_ += step_;
    }
    // Keep one sample before the read position.
    const auto keep_from = static_cast<std::size_t>(pos_) - 1;
    hist_.erase(hist_.begin(), hist_.begin() + static_cast<std::ptrdiff_t>(keep_from));
    pos_ -= static_cast<double>(keep_from);
  }

 private:
  std::deque<float> hist_{0.0f};  // starts with one sample of silence before the stream
  double pos_ = 1.0;
  double step_ = 1.0;
};

float envelope_point(const float* x) {
  double e = 0;
  for (std::size_t i = 0; i < kHop; ++i) e += double(x[i]) * x[i];
  return static_cast<float>(10.0 * std::log10(e / kHop + 1e-10));
}

class AlignedCanceller final : public EchoCanceller {
 public:
  AlignedCanceller(std::unique_ptr<EchoFrameFilter> filter, std::unique_ptr<EchoFrameFilter> late)
      : filter_(std::move(filter)), late_(std::move(late)), late_far_(kLateHold, 0.0f) {}

  void push_far(std::span<const float> samples) override {
    if (samples.empty()) return;
    resampler_.process(samples, far_);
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
    settle_sum_ = 0.0;
    average_ = 0.0;
    target_.reset();
    forget_envelopes();
  }

  void follow_drift(std::size_t n) {
    const double backlog =
        static_cast<double>(far_.size()) - static_cast<double>(near_.size()) - static_cast<double>(held_back_);
    since_aligned_ += n;
    if (!target_) {
      // The first seconds' plain mean is where the backlog is to stay.
      settle_sum_ += backlog * static_cast<double>(n);
      if (since_aligned_ >= kSettleSamples) {
        target_ = settle_sum_ / static_cast<double>(since_aligned_);
        average_ = *target_;
      }
      return;
    }
    const double a = std::min(1.0, static_cast<double>(n) / (kAverageSeconds * 16000.0));
    average_ += (backlog - average_) * a;
    since_update_ += n;
    if (since_update_ < kUpdateSamples) return;
    since_update_ = 0;
    const double ppm = std::clamp(-(average_ - *target_) * kPpmPerSample, -kMaxPpm, kMaxPpm);
    if (std::fabs(ppm - ppm_) < 2.0) return;
    ppm_ = ppm;
    ratio_ = 1.0 + ppm * 1e-6;
    resampler_.set_step(1.0 / ratio_);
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
    // The filter that has recently left less is used; frame by frame choice would take whichever
    // suppressed more of the agent's words while both talk.
    main_left_ += (energy(o) - main_left_) * kChoiceSmoothing;
    late_left_ += (energy(lo) - late_left_) * kChoiceSmoothing;
    if (use_late_ ? main_left_ * kChoiceMargin < late_left_ : late_left_ * kChoiceMargin < main_left_)
      use_late_ = !use_late_;
    if (use_late_) std::copy(lo, lo + kFrame, o);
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
    const std::size_t lead = held_back_ > kInitialHold ? kLeadPoints : 0;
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

  // Holds the far end back by `samples` more (fewer when negative, never below the initial hold).
  void move_far(std::int64_t samples) {
    const std::int64_t applied = std::max<std::int64_t>(kInitialHold - held_back_, samples);
    if (std::llabs(applied) < static_cast<std::int64_t>(kFrame)) return;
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
  double main_left_ = 0.0, late_left_ = 0.0;
  bool use_late_ = false;
  DriftResampler resampler_;
  std::deque<float> far_, near_;
  bool aligned_ = false;

  std::size_t since_aligned_ = 0, since_update_ = 0;
  double settle_sum_ = 0.0;
  double average_ = 0.0;
  std::optional<double> target_;
  double ppm_ = 0.0;
  double ratio_ = 1.0;

  std::deque<float> far_env_, near_env_;
  std::size_t frames_since_estimate_ = 0;
  std::optional<std::int64_t> last_lag_;
  int agreeing_ = 0;
  std::int64_t held_back_ = kInitialHold;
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
