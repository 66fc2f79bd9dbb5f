// Numeric kernels: weight-by-activation products for f32/f16/q8_0/q5_1 weights, fused
// attention, GELU and f16 rounding. Each has a portable version and an AVX2/FMA/F16C
// version chosen at run time.
//
// The products follow the reference's numerics where that is cheap: activations are rounded
// to f16 before meeting f16 weights, and quantized to 8-bit blocks (with an f16 scale) before
// meeting q8_0 / q5_1 weights, so integer dot products give the same sums.
// GCC 12's AVX-512 headers build some casts from _mm256_undefined_*, which -Wuninitialized
// reports at every use; the values are fully defined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#if (defined(__x86_64__) || defined(__i386__)) && !defined(KIV_SPEECH_NO_SIMD)
#define KIV_X86 1
#include <immintrin.h>
#else
#define KIV_X86 0
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "speech/internal.h"

namespace kiv::speech::detail {

// ---------------------------------------------------------------- thread pool
namespace {
inline void cpu_relax() {
#if KIV_X86
  _mm_pause();
#endif
}
}  // namespace

Pool::Pool(int threads) : n_threads_(std::max(1, threads)) {
  for (int i = 1; i < n_threads_; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  generation_.fetch_add(1);
  generation_.notify_all();
  for (auto& t : workers_) t.join();
}

void Pool::work_on(Job& job) {
  for (int t; (t = job.next.fetch_add(1)) < job.n;) {
    (*job.fn)(t);
    if (job.done.fetch_add(1) + 1 == job.n) job.done.notify_all();
  }
}

void Pool::worker_loop() {
  uint64_t seen = 0;
  for (;;) {
    // Jobs come in quick succession while a clip is decoded: spin briefly before sleeping.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; generation_.load(std::memory_order_acquire) == seen; ++i) {
      cpu_relax();
      if ((i & 31) == 31 && std::chrono::steady_clock::now() - start > std::chrono::microseconds(50)) {
        generation_.wait(seen);
      }
    }
    seen = generation_.load(std::memory_order_acquire);
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (stop_) return;
      job = job_;
    }
    if (job) work_on(*job);
  }
}

void Pool::run(int n_tasks, const std::function<void(int)>& fn) {
  if (n_threads_ == 1 || n_tasks <= 1) {
    for (int t = 0; t < n_tasks; ++t) fn(t);
    return;
  }
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->n = n_tasks;
  {
    std::lock_guard<std::mutex> lk(mu_);
    job_ = job;
  }
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  work_on(*job);
  for (int i = 0;; ++i) {
    const int d = job->done.load(std::memory_order_acquire);
    if (d == n_tasks) break;
    if (i < 64) cpu_relax();
    else job->done.wait(d);
  }
  std::lock_guard<std::mutex> lk(mu_);
  if (job_ == job) job_.reset();
}

// ---------------------------------------------------------------- portable kernels
namespace {

// y[j*ldy + i] = dot(w row i, x row j), i < nw, j < nx
void tile_f32_ref(const float* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx, int k,
                  float* y, std::size_t ldy) {
  for (int i = 0; i < nw; ++i)
    for (int j = 0; j < nx; ++j) {
      float s = 0.0f;
      for (int t = 0; t < k; ++t) s += w[i * ldw + t] * x[j * ldx + t];
      y[j * ldy + i] = s;
    }
}

void tile_f16_ref(const uint16_t* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx, int k,
                  float* y, std::size_t ldy) {
  for (int i = 0; i < nw; ++i)
    for (int j = 0; j < nx; ++j) {
      float s = 0.0f;
      for (int t = 0; t < k; ++t) s += f16_to_f32(w[i * ldw + t]) * x[j * ldx + t];
      y[j * ldy + i] = s;
    }
}

void tile_q8_0_ref(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb, int nx,
                   int nb, float* y, std::size_t ldy) {
  for (int i = 0; i < nw; ++i)
    for (int j = 0; j < nx; ++j) {
      float s = 0.0f;
      for (int b = 0; b < nb; ++b) {
        const uint8_t* blk = w + i * row_bytes + b * 34;
        uint16_t dh;
        std::memcpy(&dh, blk, 2);
        const int8_t* q = reinterpret_cast<const int8_t*>(blk + 2);
        const ActBlock& a = x[j * xb + b];
        int sum = 0;
        for (int t = 0; t < 32; ++t) sum += int(q[t]) * int(a.qs[t]);
        s += f16_to_f32(dh) * a.d * float(sum);
      }
      y[j * ldy + i] = s;
    }
}

void tile_q5_1_ref(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb, int nx,
                   int nb, float* y, std::size_t ldy) {
  for (int i = 0; i < nw; ++i)
    for (int j = 0; j < nx; ++j) {
      float s = 0.0f, sm = 0.0f;
      for (int b = 0; b < nb; ++b) {
        const uint8_t* blk = w + i * row_bytes + b * 24;
        uint16_t dh, mh;
        uint32_t qh;
        std::memcpy(&dh, blk, 2);
        std::memcpy(&mh, blk + 2, 2);
        std::memcpy(&qh, blk + 4, 4);
        const ActBlock& a = x[j * xb + b];
        int sum = 0;
        for (int t = 0; t < 16; ++t) {
          const int q0 = (blk[8 + t] & 15) | (((qh >> t) & 1) << 4);
          const int q1 = (blk[8 + t] >> 4) | (((qh >> (t + 16)) & 1) << 4);
          sum += q0 * a.qs[t] + q1 * a.qs[t + 16];
        }
        s += f16_to_f32(dh) * a.d * float(sum);
        sm += f16_to_f32(mh) * a.s;
      }
      y[j * ldy + i] = s + sm;
    }
}

void f16_to_f32_ref(const uint16_t* h, float* f, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) f[i] = f16_to_f32(h[i]);
}

void round_f16_ref(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = round_f16(x[i]);
}

void attn_rows_ref(const float* q, std::size_t ldq, int n_q, const float* k, const float* v, std::size_t ldkv,
                   int n_kv_first, int causal_step, int n_zero, int d, float scale, float* out, std::size_t ldo,
                   std::vector<float>& s) {
  for (int r = 0; r < n_q; ++r) {
    const int n_kv = n_kv_first + r * causal_step;
    s.resize(n_kv);
    float mx = n_zero > 0 ? 0.0f : -INFINITY;
    for (int j = 0; j < n_kv; ++j) {
      float dot = 0.0f;
      for (int t = 0; t < d; ++t) dot += q[r * ldq + t] * k[j * ldkv + t];
      s[j] = dot * scale;
      mx = std::max(mx, s[j]);
    }
    float sum = n_zero > 0 ? float(n_zero) * std::exp(-mx) : 0.0f;
    for (int j = 0; j < n_kv; ++j) {
      s[j] = std::exp(s[j] - mx);
      sum += s[j];
    }
    float* o = out + r * ldo;
    for (int t = 0; t < d; ++t) o[t] = 0.0f;
    for (int j = 0; j < n_kv; ++j)
      for (int t = 0; t < d; ++t) o[t] += s[j] * v[j * ldkv + t];
    const float inv = 1.0f / sum;
    for (int t = 0; t < d; ++t) o[t] *= inv;
  }
}

// ---------------------------------------------------------------- AVX2 kernels
#if KIV_X86
#define KIV_AVX2 __attribute__((target("avx2,fma,f16c")))

KIV_AVX2 inline float hsum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_add_ss(lo, _mm_movehdup_ps(lo));
  return _mm_cvtss_f32(lo);
}

template <int NX>
KIV_AVX2 void tile_f32_avx2_n(const float* w, std::size_t ldw, const float* x, std::size_t ldx, int k, float* y,
                              std::size_t ldy) {
  __m256 acc[4][NX];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_setzero_ps();
  int t = 0;
  for (; t + 8 <= k; t += 8) {
    __m256 xv[NX];
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) xv[j] = _mm256_loadu_ps(x + j * ldx + t);
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const __m256 wv = _mm256_loadu_ps(w + i * ldw + t);
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_fmadd_ps(wv, xv[j], acc[i][j]);
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      float s = hsum(acc[i][j]);
      for (int u = t; u < k; ++u) s += w[i * ldw + u] * x[j * ldx + u];
      y[j * ldy + i] = s;
    }
}

KIV_AVX2 void tile_f32_avx2(const float* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx, int k,
                            float* y, std::size_t ldy) {
  if (nw != 4) return tile_f32_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
  switch (nx) {
    case 1: return tile_f32_avx2_n<1>(w, ldw, x, ldx, k, y, ldy);
    case 2: return tile_f32_avx2_n<2>(w, ldw, x, ldx, k, y, ldy);
    case 3: return tile_f32_avx2_n<3>(w, ldw, x, ldx, k, y, ldy);
    default: return tile_f32_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
  }
}

#define KIV_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw,avx2,fma,f16c")))

KIV_AVX512 inline float hsum512(__m512 v) {
  const __m512 folded = _mm512_add_ps(v, _mm512_shuffle_f32x4(v, v, 0xEE));
  return hsum(_mm512_castps512_ps256(folded));
}

template <int NX>
KIV_AVX512 void tile_f32_avx512_n(const float* w, std::size_t ldw, const float* x, std::size_t ldx, int k, float* y,
                                  std::size_t ldy) {
  __m512 acc[4][NX];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm512_setzero_ps();
  int t = 0;
  for (; t + 16 <= k; t += 16) {
    __m512 wv[4];
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) wv[i] = _mm512_loadu_ps(w + i * ldw + t);
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      const __m512 xv = _mm512_loadu_ps(x + j * ldx + t);
      #pragma GCC unroll 8
      for (int i = 0; i < 4; ++i) acc[i][j] = _mm512_fmadd_ps(wv[i], xv, acc[i][j]);
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      float s = hsum512(acc[i][j]);
      for (int u = t; u < k; ++u) s += w[i * ldw + u] * x[j * ldx + u];
      y[j * ldy + i] = s;
    }
}

KIV_AVX512 void tile_f32_avx512(const float* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx,
                                int k, float* y, std::size_t ldy) {
  if (nw != 4) return tile_f32_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
  switch (nx) {
    case 1: return tile_f32_avx512_n<1>(w, ldw, x, ldx, k, y, ldy);
    case 2: return tile_f32_avx512_n<2>(w, ldw, x, ldx, k, y, ldy);
    case 3: return tile_f32_avx512_n<3>(w, ldw, x, ldx, k, y, ldy);
    case 4: return tile_f32_avx512_n<4>(w, ldw, x, ldx, k, y, ldy);
    case 5: return tile_f32_avx512_n<5>(w, ldw, x, ldx, k, y, ldy);
    case 6: return tile_f32_avx512_n<6>(w, ldw, x, ldx, k, y, ldy);
    default: return tile_f32_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
  }
}

// Few activation rows (decoder steps): weights are read once from memory, so convert them in
// registers instead of through a panel.
template <int NX>
KIV_AVX2 void tile_f16_avx2_n(const uint16_t* w, std::size_t ldw, const float* x, std::size_t ldx, int k, float* y,
                              std::size_t ldy) {
  __m256 acc[4][NX];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_setzero_ps();
  int t = 0;
  for (; t + 8 <= k; t += 8) {
    __m256 xv[NX];
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) xv[j] = _mm256_loadu_ps(x + j * ldx + t);
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const __m256 wv = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i * ldw + t)));
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_fmadd_ps(wv, xv[j], acc[i][j]);
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      float s = hsum(acc[i][j]);
      for (int u = t; u < k; ++u) s += _cvtsh_ss(w[i * ldw + u]) * x[j * ldx + u];
      y[j * ldy + i] = s;
    }
}

KIV_AVX2 void tile_f16_avx2(const uint16_t* w, std::size_t ldw, int nw, const float* x, std::size_t ldx, int nx,
                            int k, float* y, std::size_t ldy) {
  if (nw != 4) return tile_f16_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
  switch (nx) {
    case 1: return tile_f16_avx2_n<1>(w, ldw, x, ldx, k, y, ldy);
    case 2: return tile_f16_avx2_n<2>(w, ldw, x, ldx, k, y, ldy);
    case 3: return tile_f16_avx2_n<3>(w, ldw, x, ldx, k, y, ldy);
    default: return tile_f16_ref(w, ldw, nw, x, ldx, nx, k, y, ldy);
  }
}

template <int NX>
KIV_AVX2 void tile_q8_0_avx2_n(const uint8_t* w, std::size_t row_bytes, const ActBlock* x, std::size_t xb, int nb,
                               float* y, std::size_t ldy) {
  __m256 acc[4][NX];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_setzero_ps();
  const __m256i ones = _mm256_set1_epi16(1);
  for (int b = 0; b < nb; ++b) {
    __m256i xv[NX];
    float xd[NX];
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      xv[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[j * xb + b].qs));
      xd[j] = x[j * xb + b].d;
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const uint8_t* blk = w + i * row_bytes + std::size_t(b) * 34;
      uint16_t dh;
      std::memcpy(&dh, blk, 2);
      const float wd = _cvtsh_ss(dh);
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 2));
      const __m256i aw = _mm256_sign_epi8(wv, wv);
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        const __m256i sx = _mm256_sign_epi8(xv[j], wv);
        const __m256i p = _mm256_madd_epi16(_mm256_maddubs_epi16(aw, sx), ones);
        acc[i][j] = _mm256_fmadd_ps(_mm256_set1_ps(wd * xd[j]), _mm256_cvtepi32_ps(p), acc[i][j]);
      }
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) y[j * ldy + i] = hsum(acc[i][j]);
}

KIV_AVX2 void tile_q8_0_avx2(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb,
                             int nx, int nb, float* y, std::size_t ldy) {
  if (nw != 4) return tile_q8_0_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  switch (nx) {
    case 1: return tile_q8_0_avx2_n<1>(w, row_bytes, x, xb, nb, y, ldy);
    case 2: return tile_q8_0_avx2_n<2>(w, row_bytes, x, xb, nb, y, ldy);
    default: return tile_q8_0_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  }
}

// Expands a q5_1 block into 32 unsigned 5-bit values.
KIV_AVX2 inline __m256i unpack_q5(const uint8_t* blk) {
  uint32_t qh;
  std::memcpy(&qh, blk + 4, 4);
  const __m128i qs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8));
  const __m128i m4 = _mm_set1_epi8(15);
  const __m128i lo = _mm_and_si128(qs, m4);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(qs, 4), m4);
  __m256i q = _mm256_set_m128i(hi, lo);
  __m256i bits = _mm256_shuffle_epi8(_mm256_set1_epi32(int(qh)),
                                     _mm256_set_epi64x(0x0303030303030303LL, 0x0202020202020202LL,
                                                       0x0101010101010101LL, 0));
  bits = _mm256_or_si256(bits, _mm256_set1_epi64x(0x7fbfdfeff7fbfdfeLL));
  bits = _mm256_cmpeq_epi8(bits, _mm256_set1_epi64x(-1));
  return _mm256_or_si256(q, _mm256_and_si256(bits, _mm256_set1_epi8(0x10)));
}

template <int NX>
KIV_AVX2 void tile_q5_1_avx2_n(const uint8_t* w, std::size_t row_bytes, const ActBlock* x, std::size_t xb, int nb,
                               float* y, std::size_t ldy) {
  __m256 acc[4][NX];
  float sm[4][NX] = {};
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_setzero_ps();
  const __m256i ones = _mm256_set1_epi16(1);
  for (int b = 0; b < nb; ++b) {
    __m256i xv[NX];
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) xv[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[j * xb + b].qs));
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const uint8_t* blk = w + i * row_bytes + std::size_t(b) * 24;
      uint16_t dh, mh;
      std::memcpy(&dh, blk, 2);
      std::memcpy(&mh, blk + 2, 2);
      const float wd = _cvtsh_ss(dh), wm = _cvtsh_ss(mh);
      const __m256i q = unpack_q5(blk);
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        const __m256i p = _mm256_madd_epi16(_mm256_maddubs_epi16(q, xv[j]), ones);
        acc[i][j] = _mm256_fmadd_ps(_mm256_set1_ps(wd * x[j * xb + b].d), _mm256_cvtepi32_ps(p), acc[i][j]);
        sm[i][j] += wm * x[j * xb + b].s;
      }
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) y[j * ldy + i] = hsum(acc[i][j]) + sm[i][j];
}

KIV_AVX2 void tile_q5_1_avx2(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb,
                             int nx, int nb, float* y, std::size_t ldy) {
  if (nw != 4) return tile_q5_1_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  switch (nx) {
    case 1: return tile_q5_1_avx2_n<1>(w, row_bytes, x, xb, nb, y, ldy);
    case 2: return tile_q5_1_avx2_n<2>(w, row_bytes, x, xb, nb, y, ldy);
    default: return tile_q5_1_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  }
}

#define KIV_VNNI __attribute__((target("avx512vnni,avx512vl,avx512f,avx512bw,avx2,fma,f16c")))

template <int NX>
KIV_VNNI void tile_q8_0_vnni_n(const uint8_t* w, std::size_t row_bytes, const ActBlock* x, std::size_t xb, int nb,
                               float* y, std::size_t ldy) {
  __m256 acc[4][NX];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_setzero_ps();
  for (int b = 0; b < nb; ++b) {
    __m256i xv[NX];
    float xd[NX];
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      xv[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[j * xb + b].qs));
      xd[j] = x[j * xb + b].d;
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const uint8_t* blk = w + i * row_bytes + std::size_t(b) * 34;
      uint16_t dh;
      std::memcpy(&dh, blk, 2);
      const float wd = _cvtsh_ss(dh);
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 2));
      const __m256i aw = _mm256_sign_epi8(wv, wv);
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        const __m256i p = _mm256_dpbusd_epi32(_mm256_setzero_si256(), aw, _mm256_sign_epi8(xv[j], wv));
        acc[i][j] = _mm256_fmadd_ps(_mm256_set1_ps(wd * xd[j]), _mm256_cvtepi32_ps(p), acc[i][j]);
      }
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) y[j * ldy + i] = hsum(acc[i][j]);
}

#define KIV_VNNI512 __attribute__((target("avx512vnni,avx512vl,avx512f,avx512bw,avx512dq,avx2,fma,f16c")))

// Two q8_0 blocks per 512-bit multiply-add, for NX activation rows at once.
template <int NX>
KIV_VNNI512 void tile_q8_0_vnni512(const uint8_t* w, std::size_t row_bytes, const ActBlock* x, std::size_t xb, int nb,
                                   float* y, std::size_t ldy) {
  __m512 acc[4][NX];
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
#pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm512_setzero_ps();
  const __m512i zero = _mm512_setzero_si512();
  int b = 0;
  for (; b + 2 <= nb; b += 2) {
    __m512i xv[NX];
    float xd0[NX], xd1[NX];
#pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
      const ActBlock* xr = x + j * xb + b;
      xv[j] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xr[0].qs))),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xr[1].qs)), 1);
      xd0[j] = xr[0].d;
      xd1[j] = xr[1].d;
    }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const uint8_t* blk = w + i * row_bytes + std::size_t(b) * 34;
      uint16_t d0, d1;
      std::memcpy(&d0, blk, 2);
      std::memcpy(&d1, blk + 34, 2);
      const float wd0 = _cvtsh_ss(d0), wd1 = _cvtsh_ss(d1);
      const __m512i wv = _mm512_inserti64x4(
          _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 2))),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 36)), 1);
      const __mmask64 neg = _mm512_movepi8_mask(wv);
      const __m512i aw = _mm512_abs_epi8(wv);
#pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        const __m512i p = _mm512_dpbusd_epi32(zero, aw, _mm512_mask_sub_epi8(xv[j], neg, zero, xv[j]));
        const __m512 scale = _mm512_insertf32x8(_mm512_set1_ps(wd0 * xd0[j]), _mm256_set1_ps(wd1 * xd1[j]), 1);
        acc[i][j] = _mm512_fmadd_ps(scale, _mm512_cvtepi32_ps(p), acc[i][j]);
      }
    }
  }
  float tail[NX * 4] = {};
  if (b < nb) tile_q8_0_ref(w + std::size_t(b) * 34, row_bytes, 4, x + b, xb, NX, 1, tail, 4);
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
#pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) y[j * ldy + i] = hsum512(acc[i][j]) + tail[j * 4 + i];
}

KIV_VNNI void tile_q8_0_vnni(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb,
                             int nx, int nb, float* y, std::size_t ldy) {
  if (nw == 4 && nx == 1) return tile_q8_0_vnni512<1>(w, row_bytes, x, xb, nb, y, ldy);
  if (nw == 4 && nx == 2) return tile_q8_0_vnni512<2>(w, row_bytes, x, xb, nb, y, ldy);
  if (nw == 4 && nx == 3) return tile_q8_0_vnni512<3>(w, row_bytes, x, xb, nb, y, ldy);
  if (nw == 4 && nx == 4) return tile_q8_0_vnni512<4>(w, row_bytes, x, xb, nb, y, ldy);
  if (nx > 2) {
    for (int j = 0; j < nx; j += 2)
      tile_q8_0_vnni(w, row_bytes, nw, x + j * xb, xb, std::min(2, nx - j), nb, y + j * ldy, ldy);
    return;
  }
  if (nw != 4) return tile_q8_0_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  switch (nx) {
    case 1: return tile_q8_0_vnni_n<1>(w, row_bytes, x, xb, nb, y, ldy);
    case 2: return tile_q8_0_vnni_n<2>(w, row_bytes, x, xb, nb, y, ldy);
    default: return tile_q8_0_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  }
}

// Expands a q5_1 block into 32 unsigned 5-bit values.
KIV_VNNI inline __m256i unpack_q5_vnni(const uint8_t* blk) {
  uint32_t qh;
  std::memcpy(&qh, blk + 4, 4);
  const __m128i qs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8));
  const __m128i m4 = _mm_set1_epi8(15);
  const __m128i lo = _mm_and_si128(qs, m4);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(qs, 4), m4);
  __m256i q = _mm256_set_m128i(hi, lo);
  __m256i bits = _mm256_shuffle_epi8(_mm256_set1_epi32(int(qh)),
                                     _mm256_set_epi64x(0x0303030303030303LL, 0x0202020202020202LL,
                                                       0x0101010101010101LL, 0));
  bits = _mm256_or_si256(bits, _mm256_set1_epi64x(0x7fbfdfeff7fbfdfeLL));
  bits = _mm256_cmpeq_epi8(bits, _mm256_set1_epi64x(-1));
  return _mm256_or_si256(q, _mm256_and_si256(bits, _mm256_set1_epi8(0x10)));
}

template <int NX>
KIV_VNNI void tile_q5_1_vnni_n(const uint8_t* w, std::size_t row_bytes, const ActBlock* x, std::size_t xb, int nb,
                               float* y, std::size_t ldy) {
  __m256 acc[4][NX];
  float sm[4][NX] = {};
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) acc[i][j] = _mm256_setzero_ps();
  for (int b = 0; b < nb; ++b) {
    __m256i xv[NX];
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) xv[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[j * xb + b].qs));
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
      const uint8_t* blk = w + i * row_bytes + std::size_t(b) * 24;
      uint16_t dh, mh;
      std::memcpy(&dh, blk, 2);
      std::memcpy(&mh, blk + 2, 2);
      const float wd = _cvtsh_ss(dh), wm = _cvtsh_ss(mh);
      const __m256i q = unpack_q5_vnni(blk);
      #pragma GCC unroll 8
      for (int j = 0; j < NX; ++j) {
        const __m256i p = _mm256_dpbusd_epi32(_mm256_setzero_si256(), q, xv[j]);
        acc[i][j] = _mm256_fmadd_ps(_mm256_set1_ps(wd * x[j * xb + b].d), _mm256_cvtepi32_ps(p), acc[i][j]);
        sm[i][j] += wm * x[j * xb + b].s;
      }
    }
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) y[j * ldy + i] = hsum(acc[i][j]) + sm[i][j];
}

KIV_VNNI void tile_q5_1_vnni(const uint8_t* w, std::size_t row_bytes, int nw, const ActBlock* x, std::size_t xb,
                             int nx, int nb, float* y, std::size_t ldy) {
  if (nw != 4) return tile_q5_1_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  switch (nx) {
    case 1: return tile_q5_1_vnni_n<1>(w, row_bytes, x, xb, nb, y, ldy);
    case 2: return tile_q5_1_vnni_n<2>(w, row_bytes, x, xb, nb, y, ldy);
    default: return tile_q5_1_ref(w, row_bytes, nw, x, xb, nx, nb, y, ldy);
  }
}

KIV_AVX2 void f16_to_f32_avx2(const uint16_t* h, float* f, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(f + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i))));
  for (; i < n; ++i) f[i] = _cvtsh_ss(h[i]);
}

KIV_AVX2 void round_f16_avx2(float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(x + i, _mm256_cvtph_ps(_mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT)));
  for (; i < n; ++i) x[i] = round_f16(x[i]);
}

KIV_AVX2 void attn_rows_avx2(const float* q, std::size_t ldq, int n_q, const float* k, const float* v,
                             std::size_t ldkv, int n_kv_first, int causal_step, int n_zero, int d, float scale,
                             float* out, std::size_t ldo, std::vector<float>& s) {
  if (d % 8 != 0 || d > 256)
    return attn_rows_ref(q, ldq, n_q, k, v, ldkv, n_kv_first, causal_step, n_zero, d, scale, out, ldo, s);
  const int nv = d / 8;
  for (int r = 0; r < n_q; ++r) {
    const int n_kv = n_kv_first + r * causal_step;
    s.resize(n_kv);
    const float* qr = q + r * ldq;
    __m256 qv[32];
    #pragma GCC unroll 8
    for (int u = 0; u < nv; ++u) qv[u] = _mm256_loadu_ps(qr + 8 * u);
    float mx = n_zero > 0 ? 0.0f : -INFINITY;
    for (int j = 0; j < n_kv; ++j) {
      const float* kr = k + j * ldkv;
      __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
      int u = 0;
      for (; u + 2 <= nv; u += 2) {
        a0 = _mm256_fmadd_ps(qv[u], _mm256_loadu_ps(kr + 8 * u), a0);
        a1 = _mm256_fmadd_ps(qv[u + 1], _mm256_loadu_ps(kr + 8 * u + 8), a1);
      }
      if (u < nv) a0 = _mm256_fmadd_ps(qv[u], _mm256_loadu_ps(kr + 8 * u), a0);
      s[j] = hsum(_mm256_add_ps(a0, a1)) * scale;
      mx = std::max(mx, s[j]);
    }
    float sum = n_zero > 0 ? float(n_zero) * std::exp(-mx) : 0.0f;
    for (int j = 0; j < n_kv; ++j) {
      s[j] = std::exp(s[j] - mx);
      sum += s[j];
    }
    __m256 o[32];
    #pragma GCC unroll 8
    for (int u = 0; u < nv; ++u) o[u] = _mm256_setzero_ps();
    for (int j = 0; j < n_kv; ++j) {
      const __m256 p = _mm256_set1_ps(s[j]);
      const float* vr = v + j * ldkv;
      #pragma GCC unroll 8
      for (int u = 0; u < nv; ++u) o[u] = _mm256_fmadd_ps(p, _mm256_loadu_ps(vr + 8 * u), o[u]);
    }
    const __m256 inv = _mm256_set1_ps(1.0f / sum);
    #pragma GCC unroll 8
    for (int u = 0; u < nv; ++u) _mm256_storeu_ps(out + r * ldo + 8 * u, _mm256_mul_ps(o[u], inv));
  }
}

// Attention for blocks of query rows with AVX-512 (head size 64): keys are transposed once so
// scores for 16 keys come out of plain multiply-adds, and each value row is loaded once per
// four query rows. Single-row calls (decoder steps) go to the row kernel.
KIV_AVX512 void attn_rows_avx512(const float* q, std::size_t ldq, int n_q, const float* k, const float* v,
                                 std::size_t ldkv, int n_kv_first, int causal_step, int n_zero, int d, float scale,
                                 float* out, std::size_t ldo, std::vector<float>& s) {
  if (d != 64 || n_q < 4)
    return attn_rows_avx2(q, ldq, n_q, k, v, ldkv, n_kv_first, causal_step, n_zero, d, scale, out, ldo, s);
  constexpr int R = 4;
  const int n_all = n_kv_first + (n_q - 1) * causal_step;
  const int n_pad = (n_all + 15) / 16 * 16;
  // scratch: transposed keys (64 x n_pad), then R score rows of n_pad
  s.assign(std::size_t(64) * n_pad + std::size_t(R) * n_pad, 0.0f);
  float* kt = s.data();
  float* sc = kt + std::size_t(64) * n_pad;
  for (int j = 0; j < n_all; ++j)
    for (int t = 0; t < 64; ++t) kt[std::size_t(t) * n_pad + j] = k[std::size_t(j) * ldkv + t];
  for (int r0 = 0; r0 < n_q; r0 += R) {
    const int nr = std::min(R, n_q - r0);
    int nkv[R];
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) nkv[r] = r < nr ? n_kv_first + (r0 + r) * causal_step : 0;
    const int nmax = nkv[nr - 1];
    const float* qr[R];
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) qr[r] = q + std::size_t(r0 + std::min(r, nr - 1)) * ldq;
    for (int j = 0; j < nmax; j += 16) {
      __m512 acc[R];
      #pragma GCC unroll 8
      for (int r = 0; r < R; ++r) acc[r] = _mm512_setzero_ps();
      for (int t = 0; t < 64; ++t) {
        const __m512 kv = _mm512_loadu_ps(kt + std::size_t(t) * n_pad + j);
        #pragma GCC unroll 8
        for (int r = 0; r < R; ++r) acc[r] = _mm512_fmadd_ps(_mm512_set1_ps(qr[r][t]), kv, acc[r]);
      }
      #pragma GCC unroll 8
      for (int r = 0; r < R; ++r) _mm512_storeu_ps(sc + std::size_t(r) * n_pad + j, _mm512_mul_ps(acc[r], _mm512_set1_ps(scale)));
    }
    float inv[R];
    for (int r = 0; r < nr; ++r) {
      float* row = sc + std::size_t(r) * n_pad;
      float mx = n_zero > 0 ? 0.0f : -INFINITY;
      for (int j = 0; j < nkv[r]; ++j) mx = std::max(mx, row[j]);
      float sum = n_zero > 0 ? float(n_zero) * std::exp(-mx) : 0.0f;
      for (int j = 0; j < nkv[r]; ++j) {
        row[j] = std::exp(row[j] - mx);
        sum += row[j];
      }
      for (int j = nkv[r]; j < nmax; ++j) row[j] = 0.0f;
      inv[r] = 1.0f / sum;
    }
    __m512 o[R][4];
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
      #pragma GCC unroll 8
      for (int u = 0; u < 4; ++u) o[r][u] = _mm512_setzero_ps();
    for (int j = 0; j < nmax; ++j) {
      const float* vr = v + std::size_t(j) * ldkv;
      const __m512 v0 = _mm512_loadu_ps(vr), v1 = _mm512_loadu_ps(vr + 16), v2 = _mm512_loadu_ps(vr + 32),
                   v3 = _mm512_loadu_ps(vr + 48);
      #pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        const __m512 p = _mm512_set1_ps(sc[std::size_t(r) * n_pad + j]);
        o[r][0] = _mm512_fmadd_ps(p, v0, o[r][0]);
        o[r][1] = _mm512_fmadd_ps(p, v1, o[r][1]);
        o[r][2] = _mm512_fmadd_ps(p, v2, o[r][2]);
        o[r][3] = _mm512_fmadd_ps(p, v3, o[r][3]);
      }
    }
    for (int r = 0; r < nr; ++r)
      #pragma GCC unroll 8
      for (int u = 0; u < 4; ++u)
        _mm512_storeu_ps(out + std::size_t(r0 + r) * ldo + 16 * u, _mm512_mul_ps(o[r][u], _mm512_set1_ps(inv[r])));
  }
}

#endif  // KIV_X86

using TileF = void (*)(const float*, std::size_t, int, const float*, std::size_t, int, int, float*, std::size_t);
using TileH = void (*)(const uint16_t*, std::size_t, int, const float*, std::size_t, int, int, float*, std::size_t);
using TileQ = void (*)(const uint8_t*, std::size_t, int, const ActBlock*, std::size_t, int, int, float*, std::size_t);
using AttnF = void (*)(const float*, std::size_t, int, const float*, const float*, std::size_t, int, int, int, int,
                       float, float*, std::size_t, std::vector<float>&);

struct Kernels {
  TileF tile_f32;
  int nx_f32;  // activation rows the f32 tile takes at once
  TileH tile_f16;
  int nx_q8;  // activation rows the q8_0 tile takes at once (q5_1 always takes 2)
  TileQ tile_q8_0;
  TileQ tile_q5_1;
  void (*f16_to_f32)(const uint16_t*, float*, std::size_t);
  void (*round_f16)(float*, std::size_t);
  AttnF attn;
  bool avx2;
};

int best_level() {
#if !KIV_X86
  return 0;
#else
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512bw");
  const bool vnni = avx512 && __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512dq");
  return vnni ? 3 : avx512 ? 2 : avx2 ? 1 : 0;
#endif
}

Kernels kernels_for(int level) {
#if !KIV_X86
  level = 0;
#endif
  switch (level) {
#if KIV_X86
    case 3:
      return Kernels{tile_f32_avx512, 6, tile_f16_avx2, 4, tile_q8_0_vnni, tile_q5_1_vnni, f16_to_f32_avx2,
                     round_f16_avx2, attn_rows_avx512, true};
    case 2:
      return Kernels{tile_f32_avx512, 6, tile_f16_avx2, 2, tile_q8_0_avx2, tile_q5_1_avx2, f16_to_f32_avx2,
                     round_f16_avx2, attn_rows_avx512, true};
    case 1:
      return Kernels{tile_f32_avx2, 3, tile_f16_avx2, 2, tile_q8_0_avx2, tile_q5_1_avx2, f16_to_f32_avx2,
                     round_f16_avx2, attn_rows_avx2, true};
#endif
    default:
      return Kernels{tile_f32_ref, 3, tile_f16_ref, 2, tile_q8_0_ref, tile_q5_1_ref, f16_to_f32_ref, round_f16_ref,
                     attn_rows_ref, false};
  }
}

Kernels& active_kernels() {
  static Kernels k = kernels_for(best_level());
  return k;
}

const Kernels& kernels() { return active_kernels(); }

// Activation quantization: 8-bit blocks of 32 with scale amax/127 (stored as f16) and, for
// q8_1, s = d * sum(q).
void quantize_act(const float* x, int64_t k, ActBlock* out) {
  for (int64_t b = 0; b < k / 32; ++b) {
    const float* xb = x + b * 32;
    float amax = 0.0f;
    for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(xb[j]));
    const float d = amax / 127.0f;
    const float id = amax != 0.0f ? 127.0f / amax : 0.0f;
    int sum = 0;
    for (int j = 0; j < 32; ++j) {
      const int q = int(std::nearbyint(xb[j] * id));
      out[b].qs[j] = int8_t(q);
      sum += q;
    }
    out[b].d = round_f16(d);
    out[b].s = round_f16(d * float(sum));
  }
}

}  // namespace

bool cpu_has_avx2() { return kernels().avx2; }

}  // namespace kiv::speech::detail

namespace kiv::speech {

bool select_kernels(SimdLevel level) {
  const int want = level == SimdLevel::kBest ? detail::best_level() : int(level);
  if (want > detail::best_level()) return false;
  detail::active_kernels() = detail::kernels_for(want);
  return true;
}

}  // namespace kiv::speech

namespace kiv::speech::detail {

void round_to_f16(float* x, std::size_t n) { kernels().round_f16(x, n); }

void dequantize_row(const Tensor& w, int64_t row, float* out) {
  const uint8_t* p = w.data + std::size_t(row) * w.row_bytes();
  const int64_t k = w.ne[0];
  switch (w.type) {
    case kF32: std::memcpy(out, p, std::size_t(k) * 4); break;
    case kF16: kernels().f16_to_f32(reinterpret_cast<const uint16_t*>(p), out, std::size_t(k)); break;
    case kQ8_0:
      for (int64_t b = 0; b < k / 32; ++b, p += 34) {
        uint16_t dh;
        std::memcpy(&dh, p, 2);
        const float d = f16_to_f32(dh);
        for (int j = 0; j < 32; ++j) out[b * 32 + j] = d * float(int8_t(p[2 + j]));
      }
      break;
    case kQ5_1:
      for (int64_t b = 0; b < k / 32; ++b, p += 24) {
        uint16_t dh, mh;
        uint32_t qh;
        std::memcpy(&dh, p, 2);
        std::memcpy(&mh, p + 2, 2);
        std::memcpy(&qh, p + 4, 4);
        const float d = f16_to_f32(dh), m = f16_to_f32(mh);
        for (int j = 0; j < 16; ++j) {
          const int q0 = (p[8 + j] & 15) | (((qh >> j) & 1) << 4);
          const int q1 = (p[8 + j] >> 4) | (((qh >> (j + 16)) & 1) << 4);
          out[b * 32 + j] = d * float(q0) + m;
          out[b * 32 + j + 16] = d * float(q1) + m;
        }
      }
      break;
  }
}

void matmul(Pool& pool, const Tensor& w, const float* x, int m, float* y) {
  const Kernels& ker = kernels();
  const int64_t n = w.rows(), k = w.ne[0];
  const int groups = int((n + 3) / 4);
  const int n_tasks = std::min(groups, pool.size() * 8);
  constexpr int kMB = 120;  // activation rows kept hot in cache per pass
  if (w.type == kF32 || w.type == kF16) {
    const float* xs = x;
    std::vector<float> xr;
    if (w.type == kF16) {
      xr.assign(x, x + std::size_t(m) * k);
      ker.round_f16(xr.data(), xr.size());
      xs = xr.data();
    }
    if (w.type == kF16 && m <= 3) {
      pool.run(n_tasks, [&](int t) {
        const int g0 = int(int64_t(groups) * t / n_tasks), g1 = int(int64_t(groups) * (t + 1) / n_tasks);
        for (int g = g0; g < g1; ++g) {
          const int64_t r0 = int64_t(g) * 4;
          ker.tile_f16(reinterpret_cast<const uint16_t*>(w.data) + r0 * k, std::size_t(k), int(std::min<int64_t>(4, n - r0)),
                       xs, std::size_t(k), m, int(k), y + r0, std::size_t(n));
        }
      });
      return;
    }
    pool.run(n_tasks, [&](int t) {
      thread_local std::vector<float> panel;
      panel.resize(std::size_t(4) * k);
      const int g0 = int(int64_t(groups) * t / n_tasks), g1 = int(int64_t(groups) * (t + 1) / n_tasks);
      for (int mb = 0; mb < m; mb += kMB) {
        const int me = std::min(m, mb + kMB);
        for (int g = g0; g < g1; ++g) {
          const int64_t r0 = int64_t(g) * 4;
          const int nw = int(std::min<int64_t>(4, n - r0));
          const float* wp;
          if (w.type == kF16) {
            ker.f16_to_f32(reinterpret_cast<const uint16_t*>(w.data) + r0 * k, panel.data(), std::size_t(nw) * k);
            wp = panel.data();
          } else {
            wp = reinterpret_cast<const float*>(w.data) + r0 * k;
          }
          for (int j = mb; j < me; j += ker.nx_f32)
            ker.tile_f32(wp, std::size_t(k), nw, xs + std::size_t(j) * k, std::size_t(k), std::min(ker.nx_f32, me - j),
                         int(k), y + std::size_t(j) * n + r0, std::size_t(n));
        }
      }
    });
    return;
  }
  const int64_t nb = k / 32;
  std::vector<ActBlock> xq(std::size_t(m) * nb);
  for (int j = 0; j < m; ++j) quantize_act(x + std::size_t(j) * k, k, xq.data() + std::size_t(j) * nb);
  const TileQ tile = w.type == kQ8_0 ? ker.tile_q8_0 : ker.tile_q5_1;
  const int nxq = w.type == kQ8_0 ? ker.nx_q8 : 2;
  const std::size_t rb = w.row_bytes();
  pool.run(n_tasks, [&](int t) {
    const int g0 = int(int64_t(groups) * t / n_tasks), g1 = int(int64_t(groups) * (t + 1) / n_tasks);
    for (int mb = 0; mb < m; mb += kMB) {
      const int me = std::min(m, mb + kMB);
      for (int g = g0; g < g1; ++g) {
        const int64_t r0 = int64_t(g) * 4;
        const int nw = int(std::min<int64_t>(4, n - r0));
        for (int j = mb; j < me; j += nxq)
          tile(w.data + r0 * rb, rb, nw, xq.data() + std::size_t(j) * nb, std::size_t(nb), std::min(nxq, me - j),
               int(nb), y + std::size_t(j) * n + r0, std::size_t(n));
      }
    }
  });
}

void gemm_f32(Pool* pool, const float* a, std::size_t lda, const float* b, std::size_t ldb, int m, int n, int k,
              float* c, std::size_t ldc) {
  const Kernels& ker = kernels();
  const int groups = (n + 3) / 4;
  auto body = [&](int g) {
    const int r0 = g * 4, nw = std::min(4, n - r0);
    for (int j = 0; j < m; j += ker.nx_f32)
      ker.tile_f32(b + std::size_t(r0) * ldb, ldb, nw, a + std::size_t(j) * lda, lda, std::min(ker.nx_f32, m - j), k,
                   c + std::size_t(j) * ldc + r0, ldc);
  };
  if (pool != nullptr) pool->run(groups, body);
  else for (int g = 0; g < groups; ++g) body(g);
}

void attention_rows(const float* q, std::size_t ldq, int n_q, const float* k, const float* v, std::size_t ldkv,
                    int n_kv_first, int causal_step, int n_zero, int d_head, float scale, float* out,
                    std::size_t ldo, std::vector<float>& scratch) {
  kernels().attn(q, ldq, n_q, k, v, ldkv, n_kv_first, causal_step, n_zero, d_head, scale, out, ldo, scratch);
}

// GELU with the tanh approximation, looked up by the input's f16 value and stored as f16,
// as the reference evaluates it.
void gelu_inplace(float* x, std::size_t n) {
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (uint32_t i = 0; i < 65536; ++i) {
      const float v = f16_to_f32(uint16_t(i));
      const float g = 0.5f * v * (1.0f + std::tanh(0.79788456080286535587989211986876f * v * (1.0f + 0.044715f * v * v)));
      t[i] = round_f16(g);
    }
    return t;
  }();
  for (std::size_t i = 0; i < n; ++i) {
    const float v = x[i];
    if (v <= -10.0f) x[i] = 0.0f;
    else if (v >= 10.0f) x[i] = v;
    else x[i] = table[f32_to_f16(v)];
  }
}

}  // namespace kiv::speech::detail
