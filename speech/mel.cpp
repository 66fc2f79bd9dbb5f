// Log-mel spectrogram: 25 ms periodic-Hann frames every 10 ms over the clip followed by 30 s
// of silence, power spectrum through the file's mel filters, log10, clamped to 8 decades
// below the peak and scaled to about [-1, 1]. The FFT is the same mixed radix-2 / plain DFT
// recursion over a 400-entry sine table the reference uses, so values agree to float rounding.
#include <cmath>
#include <thread>

#include "speech/internal.h"

namespace kiv::speech {
namespace {

constexpr int kNfft = 400;
constexpr int kHop = 160;
constexpr int kSampleRate = 16000;

struct Tables {
  float sin_v[kNfft], cos_v[kNfft], hann[kNfft];
  Tables() {
#ifdef KIV_MEL_TABLES
    // Computed on the build machine by mel_tables_gen.cpp (see there why).
    static const float kTable[kNfft][3] = {
#include KIV_MEL_TABLES
    };
    for (int i = 0; i < kNfft; ++i) {
      sin_v[i] = kTable[i][0];
      cos_v[i] = kTable[i][1];
      hann[i] = kTable[i][2];
    }
    return;
#endif
    for (int i = 0; i < kNfft; ++i) {
      const double theta = (2 * M_PI * i) / kNfft;
      sin_v[i] = std::sin(float(theta));
      cos_v[i] = std::cos(float(theta));
      hann[i] = float(0.5 * (1.0 - std::cos(float((2.0 * M_PI * i) / kNfft))));
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

void dft(const float* in, int n, float* out) {
  const Tables& t = tables();
  const int step = kNfft / n;
  for (int k = 0; k < n; ++k) {
    float re = 0.0f, im = 0.0f;
    for (int j = 0; j < n; ++j) {
      const int idx = (k * j * step) % kNfft;
      re += in[j] * t.cos_v[idx];
      im -= in[j] * t.sin_v[idx];
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
}

// in: n reals (with room for n more as scratch); out: n complex (with room for 3n more).
void fft(float* in, int n, float* out) {
  if (n == 1) {
    out[0] = in[0];
    out[1] = 0.0f;
    return;
  }
  const int half = n / 2;
  if (n - half * 2 == 1) {
    dft(in, n, out);
    return;
  }
  float* sub = in + n;
  for (int i = 0; i < half; ++i) sub[i] = in[2 * i];
  float* even = out + 2 * n;
  fft(sub, half, even);
  for (int i = 0; i < half; ++i) sub[i] = in[2 * i + 1];
  float* odd = even + n;
  fft(sub, half, odd);
  const Tables& t = tables();
  const int step = kNfft / n;
  for (int k = 0; k < half; ++k) {
    const float re = t.cos_v[k * step], im = -t.sin_v[k * step];
    const float ro = odd[2 * k], io = odd[2 * k + 1];
    out[2 * k] = even[2 * k] + re * ro - im * io;
    out[2 * k + 1] = even[2 * k + 1] + re * io + im * ro;
    out[2 * (k + half)] = even[2 * k] - re * ro + im * io;
    out[2 * (k + half) + 1] = even[2 * k + 1] - re * io - im * ro;
  }
}

}  // namespace

Mel log_mel(const Context& ctx, const float* samples, std::size_t n_samples, int threads) {
  const int n_mel = ctx.hp.n_mels, n_bins = ctx.n_fft_bins;
  // The loader refuses wider filters; the FFT below gives kNfft / 2 + 1 bins and no more.
  if (n_bins < 1 || n_bins > kNfft / 2 + 1 || ctx.filters.size() != std::size_t(n_mel) * std::size_t(n_bins)) return {};
  const std::size_t pad30 = std::size_t(kSampleRate) * 30, pad_edge = kNfft / 2;
  std::vector<float> padded(n_samples + pad30 + 2 * pad_edge, 0.0f);
  std::copy(samples, samples + n_samples, padded.begin() + pad_edge);
  if (n_samples > pad_edge)  // reflect the first samples into the lead-in
    for (std::size_t i = 0; i < pad_edge; ++i) padded[i] = samples[pad_edge - i];
  Mel mel;
  mel.n_mel = n_mel;
  mel.n_len = int((padded.size() - kNfft) / kHop);
  mel.n_len_org = int(1 + (int64_t(n_samples) + int64_t(pad_edge) - kNfft) / kHop);
  mel.data.assign(std::size_t(n_mel) * mel.n_len, 0.0f);
  // Frames past the audio see only zeros: their value is known without an FFT.
  const int n_live = std::min<int>(int((n_samples + pad_edge) / kHop) + 1, mel.n_len);
  const Tables& t = tables();
  auto work = [&](int ith, int nth) {
    std::vector<float> in(kNfft * 2), out(kNfft * 8), power(n_bins);
    for (int i = ith; i < n_live; i += nth) {
      const std::size_t off = std::size_t(i) * kHop;
      const std::size_t avail = n_samples + pad_edge - off;
      for (int j = 0; j < kNfft; ++j) in[j] = std::size_t(j) < avail ? t.hann[j] * padded[off + j] : 0.0f;
      fft(in.data(), kNfft, out.data());
      for (int j = 0; j < n_bins; ++j) power[j] = out[2 * j] * out[2 * j] + out[2 * j + 1] * out[2 * j + 1];
      for (int b = 0; b < n_mel; ++b) {
        const float* f = ctx.filters.data() + std::size_t(b) * n_bins;
        double sum = 0.0;
        int k = 0;
        for (; k + 3 < n_bins; k += 4)
          sum += power[k] * f[k] + power[k + 1] * f[k + 1] + power[k + 2] * f[k + 2] + power[k + 3] * f[k + 3];
        for (; k < n_bins; ++k) sum += power[k] * f[k];
        mel.data[std::size_t(b) * mel.n_len + i] = float(std::log10(std::max(sum, 1e-10)));
      }
    }
  };
  const int nth = std::max(1, std::min(threads, 8));
  std::vector<std::thread> pool;
  for (int i = 1; i < nth; ++i) pool.emplace_back(work, i, nth);
  work(0, nth);
  for (auto& th : pool) th.join();
  const float silent = float(std::log10(1e-10));
  for (int b = 0; b < n_mel; ++b)
    for (int i = n_live; i < mel.n_len; ++i) mel.data[std::size_t(b) * mel.n_len + i] = silent;
  double mmax = -1e20;
  for (float v : mel.data) mmax = std::max(mmax, double(v));
  mmax -= 8.0;
  for (float& v : mel.data) {
    if (v < mmax) v = float(mmax);
    v = float((v + 4.0) / 4.0);
  }
  return mel;
}

}  // namespace kiv::speech
