// Fused attention as the reference library computes it on the CPU, step for step, so results
// agree to the last bit rather than to rounding noise (quantized models amplify any
// difference: an activation on the other side of an 8-bit step moves by half a step).
//
// Three ways, chosen as the reference chooses them (portable, AVX2 and AVX-512 versions give
// the same bits):
// - 64 or more query rows: tiles of 64 queries x 64 keys; scores and the weighted sum of
//   values in f32 fused multiply-add chains, probabilities through a vectorised exp, sums of
//   probabilities in double.
// - fewer rows: one row at a time, the query rounded to f16, scores as the f16 dot product,
//   the running weighted sum of values held in f16 (rounded after every key).
// - a single row against 512 or more keys: the keys are cut into one chunk per thread, each
//   chunk done as above, and the partial results merged in chunk order.
// Values of K and V are f32 numbers that are exact in f16 (the reference stores them as f16).
#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/internal.h"
#include "speech/simd.h"

namespace kiv::speech::detail {

namespace {

constexpr int kTile = 64;
constexpr int kSplitKeys = 512;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// exp(x) as the reference's vectorised exp computes it (polynomial on a reduced argument).
inline float v_expf(float x) {
  const float r = 0x1.8p23f;
  const float z = fused(x, 0x1.715476p+0f, r);
  const float n = z - r;
  const float b = fused(-n, 0x1.7f7d1cp-20f, fused(-n, 0x1.62e4p-1f, x));
  const float u = b * b;
  const float j = fused(fused(fused(0x1.0e4020p-7f, b, 0x1.573e2ep-5f), u,
                                    fused(0x1.555e66p-3f, b, 0x1.fffdb6p-2f)),
                           u, fused(0x1.ffffecp-1f, b, 1.0f));
  if (!(std::fabs(n) <= 192.0f)) return n <= 0.0f ? 0.0f : std::numeric_limits<float>::infinity();
  return std::ldexp(j, int(n));
}

// The f16 dot product of 64-element rows: four 16-lane partial sums, folded (0+2)+(1+3).
inline float dot64_f16(const float* a, const float* b) {
  float w[16];
  for (int l = 0; l < 16; ++l) w[l] = (a[l] * b[l] + a[32 + l] * b[32 + l]) + (a[16 + l] * b[16 + l] + a[48 + l] * b[48 + l]);
  return tree16(w);
}

// The running sum of weights takes one fused multiply-add, as the reference's compiler
// builds it.
inline float update_sum(float s, float ms, float vs) { return fused(s, ms, vs); }

struct Partial {
  float m = kNegInf, s = 0.0f;
};

// The softmax bookkeeping of one row, key by key in order: scores arrive in w and leave as
// the keys' weights exp(score - running max); rescale[j] is what the value sum must be
// multiplied by before key j is added (1 while the maximum stays).
[[gnu::always_inline]] inline Partial weigh_keys(float* rescale, float* w, int n) {
  Partial p;
  for (int j = 0; j < n; ++j) {
    const float sc = w[j];
    float ms = 1.0f, vs = 1.0f;
    if (sc > p.m) {
      ms = std::exp(p.m - sc);
      p.m = sc;
    } else {
      vs = std::exp(sc - p.m);
    }
    rescale[j] = ms;
    w[j] = vs;
    p.s = update_sum(p.s, ms, vs);
  }
  return p;
}

// A tile row of scores: keys past the last one (tile_keys) and keys after the row's own
// position (from first_masked on) become -inf. Returns the row's maximum; a row that sees
// nothing is zeroed so it adds nothing to the value sums.
[[gnu::always_inline]] inline float mask_tile_row(float* row, int tile_keys, int first_masked) {
  for (int t = tile_keys; t < kTile; ++t) row[t] = kNegInf;
  for (int t = std::max(0, first_masked); t < tile_keys; ++t) row[t] += kNegInf;
  float mx = kNegInf;
  for (int t = 0; t < kTile; ++t) mx = std::max(mx, row[t]);
  if (mx == kNegInf)
    for (int t = 0; t < kTile; ++t) row[t] = 0.0f;
  return mx;
}

// Raises a tile row's running maximum to cover the tile; returns the factor the row's sums
// so far must be multiplied by (1 when the maximum stays) and applies it to the weight sum.
[[gnu::always_inline]] inline float raise_max(float& m, float& s, float tile_max) {
  const float mnew = m >= tile_max ? m : tile_max;  // fmaxf for numbers that are never NaN
  float ms = 1.0f;
  if (mnew > m) {
    ms = std::exp(m - mnew);
    s *= ms;
  }
  m = mnew;
  return ms;
}

// Where masking starts in a tile for a row: keys after the row's position are hidden.
int first_masked(int n_past, int pos, int ic) { return n_past < 0 ? kTile : n_past + pos + 1 - ic; }

// ---------------------------------------------------------------- portable
// One query row over keys [k0, k1): online softmax with the value sum held in f16.
void row_portable(const float* q, const float* k, const float* v, std::size_t ldkv, int k0, int k1, int visible,
                  int d, float scale, float* acc, Partial& p) {
  std::vector<float>& weights = scratch().weights;
  const int end = std::max(k0, std::min(k1, visible));
  weights.resize(std::size_t(end - k0) * 2);
  float* ms_of = weights.data();
  float* vs_of = ms_of + (end - k0);
  std::vector<float>& qh = scratch().query;
  qh.resize(d);
  for (int t = 0; t < d; ++t) qh[t] = round_f16(q[t]);
  for (int j = k0; j < end; ++j) {
    float dot;
    if (d == 64) {
      dot = dot64_f16(k + j * ldkv, qh.data());
    } else {
      double sum = 0.0;
      for (int t = 0; t < d; ++t) sum += double(k[j * ldkv + t] * qh[t]);
      dot = float(sum);
    }
    vs_of[j - k0] = dot * scale;
  }
  p = weigh_keys(ms_of, vs_of, end - k0);
  for (int t = 0; t < d; ++t) acc[t] = 0.0f;
  for (int j = k0; j < end; ++j) {
    const float ms = ms_of[j - k0], vs = vs_of[j - k0];
    if (ms != 1.0f)
      for (int t = 0; t < d; ++t) acc[t] = round_f16(acc[t] * ms);
    const float* vr = v + j * ldkv;
    for (int t = 0; t < d; ++t) acc[t] = round_f16(fused(vr[t], vs, acc[t]));
  }
}

// Up to 64 query rows of one head against all keys in tiles of 64 keys.
void tile_portable(const float* q, std::size_t ldq, int rows, int first_row, const float* k, const float*,
                   std::size_t, const float* v, std::size_t ldkv, int n_kv, int n_past, int d, float scale, float* out,
                   std::size_t ldo, std::vector<float>& scratch) {
  scratch.assign(std::size_t(kTile) * kTile + std::size_t(kTile) * d, 0.0f);
  float* kq = scratch.data();
  float* vkq = kq + kTile * kTile;
  float m[kTile], s[kTile];
  for (int r = 0; r < kTile; ++r) m[r] = kNegInf, s[r] = 0.0f;
  for (int ic = 0; ic < n_kv; ic += kTile) {
    const int kv = std::min(kTile, n_kv - ic);
    if (n_past >= 0 && ic > n_past + first_row + rows - 1) continue;  // every key of the tile is masked
    for (int r = 0; r < rows; ++r) {
      const float* qr = q + std::size_t(r) * ldq;
      float* row = kq + r * kTile;
      for (int t = 0; t < kv; ++t) {
        const float* kr = k + std::size_t(ic + t) * ldkv;
        float acc = 0.0f;
        for (int u = 0; u < d; ++u) acc = fused(kr[u], qr[u], acc);
        row[t] = acc * scale;
      }
    }
    for (int r = 0; r < rows; ++r) {
      float* row = kq + r * kTile;
      const float mx = mask_tile_row(row, kv, first_masked(n_past, first_row + r, ic));
      if (mx == kNegInf) continue;
      const float ms = raise_max(m[r], s[r], mx);
      if (ms != 1.0f)
        for (int t = 0; t < d; ++t) vkq[r * d + t] *= ms;
      double sum = 0.0;
      for (int b = 0; b < kTile; b += 16) {
        float e[16];
        for (int l = 0; l < 16; ++l) row[b + l] = e[l] = v_expf(row[b + l] - m[r]);
        sum += double(tree16(e));
      }
      s[r] = float(double(s[r]) + sum);
    }
    for (int r = 0; r < rows; ++r) {
      const float* pr = kq + r * kTile;
      float* o = vkq + r * d;
      for (int t = 0; t < kv; ++t) {
        const float* vr = v + std::size_t(ic + t) * ldkv;
        for (int u = 0; u < d; ++u) o[u] = fused(pr[t], vr[u], o[u]);
      }
    }
  }
  for (int r = 0; r < rows; ++r) {
    const float inv = s[r] == 0.0f ? 0.0f : 1.0f / s[r];
    for (int u = 0; u < d; ++u) out[std::size_t(r) * ldo + u] = vkq[r * d + u] * inv;
  }
}

#if KIV_X86

KIV_AVX512 inline __m512 v_expf16(__m512 x) {
  const __m512 r = _mm512_set1_ps(0x1.8p23f);
  const __m512 z = _mm512_fmadd_ps(x, _mm512_set1_ps(0x1.715476p+0f), r);
  const __m512 n = _mm512_sub_ps(z, r);
  const __m512 b = _mm512_fnmadd_ps(n, _mm512_set1_ps(0x1.7f7d1cp-20f),
                                    _mm512_fnmadd_ps(n, _mm512_set1_ps(0x1.62e4p-1f), x));
  const __mmask16 big = _mm512_cmp_ps_mask(_mm512_abs_ps(n), _mm512_set1_ps(192), _CMP_GT_OQ);
  const __m512 u = _mm512_mul_ps(b, b);
  const __m512 j = _mm512_fmadd_ps(
      _mm512_fmadd_ps(_mm512_fmadd_ps(_mm512_set1_ps(0x1.0e4020p-7f), b, _mm512_set1_ps(0x1.573e2ep-5f)), u,
                      _mm512_fmadd_ps(_mm512_set1_ps(0x1.555e66p-3f), b, _mm512_set1_ps(0x1.fffdb6p-2f))),
      u, _mm512_fmadd_ps(_mm512_set1_ps(0x1.ffffecp-1f), b, _mm512_set1_ps(1.0f)));
  const __m512 res = _mm512_scalef_ps(j, n);
  if (big == 0) return res;
  const __m512 zero = _mm512_setzero_ps();
  const __m512 alt = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(n, zero, _CMP_LE_OQ), _mm512_set1_ps(INFINITY), zero);
  return _mm512_mask_blend_ps(big, res, alt);
}


KIV_AVX512 inline __m512 to_f16(__m512 x) {
  return _mm512_cvtph_ps(_mm512_cvtps_ph(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// The scores and the softmax bookkeeping of a row do not depend on the value sums, so they are
// worked out first; the value sums (a chain through f16 roundings) then run without waiting
// on the exp of each key.
KIV_AVX512 void row_avx512(const float* q, const float* k, const float* v, std::size_t ldkv, int k0, int k1,
                           int visible, int d, float scale, float* acc_out, Partial& p) {
  if (d != 64) return row_portable(q, k, v, ldkv, k0, k1, visible, d, scale, acc_out, p);
  std::vector<float>& weights = scratch().weights;
  const int end = std::max(k0, std::min(k1, visible));
  weights.resize(std::size_t(end - k0) * 2);
  float* ms_of = weights.data();
  float* vs_of = ms_of + (end - k0);
  __m512 qh[4], acc[4];
  #pragma GCC unroll 4
  for (int u = 0; u < 4; ++u) {
    qh[u] = to_f16(_mm512_loadu_ps(q + 16 * u));
    acc[u] = _mm512_setzero_ps();
  }
  for (int j = k0; j < end; ++j) {
    const float* kr = k + j * ldkv;
    const __m512 p0 = _mm512_mul_ps(_mm512_loadu_ps(kr), qh[0]), p1 = _mm512_mul_ps(_mm512_loadu_ps(kr + 16), qh[1]),
                 p2 = _mm512_mul_ps(_mm512_loadu_ps(kr + 32), qh[2]), p3 = _mm512_mul_ps(_mm512_loadu_ps(kr + 48), qh[3]);
    vs_of[j - k0] = hsum512(_mm512_add_ps(_mm512_add_ps(p0, p2), _mm512_add_ps(p1, p3))) * scale;
  }
  p = weigh_keys(ms_of, vs_of, end - k0);
  for (int j = k0; j < end; ++j) {
    const float ms = ms_of[j - k0];
    if (ms != 1.0f) {
      const __m512 f = _mm512_set1_ps(ms);
      #pragma GCC unroll 4
      for (int u = 0; u < 4; ++u) acc[u] = to_f16(_mm512_mul_ps(acc[u], f));
    }
    const float* vr = v + j * ldkv;
    const __m512 f = _mm512_set1_ps(vs_of[j - k0]);
    #pragma GCC unroll 4
    for (int u = 0; u < 4; ++u) acc[u] = to_f16(_mm512_fmadd_ps(_mm512_loadu_ps(vr + 16 * u), f, acc[u]));
  }
  #pragma GCC unroll 4
  for (int u = 0; u < 4; ++u) _mm512_storeu_ps(acc_out + 16 * u, acc[u]);
}

// Rows of one head in tiles: scores from the head's transposed keys (d rows of ldkt, zeros
// past the last key), then probabilities, then the value sums, each output element one
// fused multiply-add chain (blocks of 4 rows).
KIV_AVX512 void tile_avx512(const float* q, std::size_t ldq, int rows, int first_row, const float* k, const float* kt,
                            std::size_t ldkt, const float* v, std::size_t ldkv, int n_kv, int n_past, int d, float scale,
                            float* out, std::size_t ldo, std::vector<float>& scratch) {
  if (d % 16 != 0 || d > 256)
    return tile_portable(q, ldq, rows, first_row, k, kt, ldkt, v, ldkv, n_kv, n_past, d, scale, out, ldo, scratch);
  const int nv = d / 16;
  scratch.assign(std::size_t(kTile) * kTile + std::size_t(kTile) * d, 0.0f);
  float* kq = scratch.data();        // rows x 64 scores, then probabilities
  float* vkq = kq + kTile * kTile;   // rows x d running sums
  float m[kTile], s[kTile];
  for (int r = 0; r < kTile; ++r) m[r] = kNegInf, s[r] = 0.0f;
  const __m512 vscale = _mm512_set1_ps(scale);
  for (int ic = 0; ic < n_kv; ic += kTile) {
    const int kv = std::min(kTile, n_kv - ic);
    if (n_past >= 0 && ic > n_past + first_row + rows - 1) continue;
    for (int r0 = 0; r0 < rows; r0 += 4) {
      const int nr = std::min(4, rows - r0);
      __m512 acc[4][4];
      for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) acc[i][c] = _mm512_setzero_ps();
      for (int u = 0; u < d; ++u) {
        const float* kr = kt + u * ldkt + ic;
        const __m512 b0 = _mm512_loadu_ps(kr), b1 = _mm512_loadu_ps(kr + 16), b2 = _mm512_loadu_ps(kr + 32),
                     b3 = _mm512_loadu_ps(kr + 48);
        for (int i = 0; i < nr; ++i) {
          const __m512 a = _mm512_set1_ps(q[std::size_t(r0 + i) * ldq + u]);
          acc[i][0] = _mm512_fmadd_ps(b0, a, acc[i][0]);
          acc[i][1] = _mm512_fmadd_ps(b1, a, acc[i][1]);
          acc[i][2] = _mm512_fmadd_ps(b2, a, acc[i][2]);
          acc[i][3] = _mm512_fmadd_ps(b3, a, acc[i][3]);
        }
      }
      for (int i = 0; i < nr; ++i)
        for (int c = 0; c < 4; ++c) _mm512_storeu_ps(kq + (r0 + i) * kTile + 16 * c, _mm512_mul_ps(acc[i][c], vscale));
    }
    for (int r = 0; r < rows; ++r) {
      float* row = kq + r * kTile;
      const float mx = mask_tile_row(row, kv, first_masked(n_past, first_row + r, ic));
      if (mx == kNegInf) continue;
      const float ms = raise_max(m[r], s[r], mx);
      if (ms != 1.0f) {
        const __m512 f = _mm512_set1_ps(ms);
        for (int c = 0; c < nv; ++c)
          _mm512_storeu_ps(vkq + r * d + 16 * c, _mm512_mul_ps(_mm512_loadu_ps(vkq + r * d + 16 * c), f));
      }
      const __m512 vm = _mm512_set1_ps(m[r]);
      double sum = 0.0;
      for (int b = 0; b < kTile; b += 16) {
        const __m512 e = v_expf16(_mm512_sub_ps(_mm512_loadu_ps(row + b), vm));
        _mm512_storeu_ps(row + b, e);
        sum += double(hsum512(e));
      }
      s[r] = float(double(s[r]) + sum);
    }
    for (int r0 = 0; r0 < rows; r0 += 4) {
      const int nr = std::min(4, rows - r0);
      for (int c0 = 0; c0 < nv; c0 += 4) {
        const int nc = std::min(4, nv - c0);
        __m512 acc[4][4];
        for (int i = 0; i < nr; ++i)
          for (int c = 0; c < nc; ++c) acc[i][c] = _mm512_loadu_ps(vkq + (r0 + i) * d + 16 * (c0 + c));
        for (int t = 0; t < kv; ++t) {
          const float* vr = v + std::size_t(ic + t) * ldkv + 16 * c0;
          __m512 b[4];
          for (int c = 0; c < nc; ++c) b[c] = _mm512_loadu_ps(vr + 16 * c);
          for (int i = 0; i < nr; ++i) {
            const __m512 a = _mm512_set1_ps(kq[(r0 + i) * kTile + t]);
            for (int c = 0; c < nc; ++c) acc[i][c] = _mm512_fmadd_ps(b[c], a, acc[i][c]);
          }
        }
        for (int i = 0; i < nr; ++i)
          for (int c = 0; c < nc; ++c) _mm512_storeu_ps(vkq + (r0 + i) * d + 16 * (c0 + c), acc[i][c]);
      }
    }
  }
  for (int r = 0; r < rows; ++r) {
    const float inv = s[r] == 0.0f ? 0.0f : 1.0f / s[r];
    for (int u = 0; u < d; ++u) out[std::size_t(r) * ldo + u] = vkq[r * d + u] * inv;
  }
}

// The same vectorised exp on 8 lanes: the scaling by 2^n is done as two exact-or-once-rounded
// multiplies (2^(n/2) then the rest), which equals the single scaling step of the 16-lane
// version for every |n| <= 192.
KIV_AVX2 inline __m256 v_expf8(__m256 x) {
  const __m256 r = _mm256_set1_ps(0x1.8p23f);
  const __m256 z = _mm256_fmadd_ps(x, _mm256_set1_ps(0x1.715476p+0f), r);
  const __m256 n = _mm256_sub_ps(z, r);
  const __m256 b = _mm256_fnmadd_ps(n, _mm256_set1_ps(0x1.7f7d1cp-20f),
                                    _mm256_fnmadd_ps(n, _mm256_set1_ps(0x1.62e4p-1f), x));
  const __m256 u = _mm256_mul_ps(b, b);
  const __m256 j = _mm256_fmadd_ps(
      _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_set1_ps(0x1.0e4020p-7f), b, _mm256_set1_ps(0x1.573e2ep-5f)), u,
                      _mm256_fmadd_ps(_mm256_set1_ps(0x1.555e66p-3f), b, _mm256_set1_ps(0x1.fffdb6p-2f))),
      u, _mm256_fmadd_ps(_mm256_set1_ps(0x1.ffffecp-1f), b, _mm256_set1_ps(1.0f)));
  const __m256 big = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), n), _mm256_set1_ps(192.0f), _CMP_GT_OQ);
  const __m256 safe_n = _mm256_blendv_ps(n, _mm256_setzero_ps(), big);
  const __m256i ni = _mm256_cvtps_epi32(safe_n);
  const __m256i a = _mm256_srai_epi32(ni, 1);
  const __m256i c = _mm256_sub_epi32(ni, a);
  const __m256i bias = _mm256_set1_epi32(127);
  const __m256 pa = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(a, bias), 23));
  const __m256 pc = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(c, bias), 23));
  const __m256 res = _mm256_mul_ps(_mm256_mul_ps(j, pa), pc);
  const __m256 alt = _mm256_blendv_ps(_mm256_set1_ps(INFINITY), _mm256_setzero_ps(),
                                      _mm256_cmp_ps(n, _mm256_setzero_ps(), _CMP_LE_OQ));
  return _mm256_blendv_ps(res, alt, big);
}



KIV_AVX2 inline __m256 to_f16x(__m256 x) {
  return _mm256_cvtph_ps(_mm256_cvtps_ph(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

KIV_AVX2 void row_avx2(const float* q, const float* k, const float* v, std::size_t ldkv, int k0, int k1, int visible,
                       int d, float scale, float* acc_out, Partial& p) {
  if (d != 64) return row_portable(q, k, v, ldkv, k0, k1, visible, d, scale, acc_out, p);
  std::vector<float>& weights = scratch().weights;
  const int end = std::max(k0, std::min(k1, visible));
  weights.resize(std::size_t(end - k0) * 2);
  float* ms_of = weights.data();
  float* vs_of = ms_of + (end - k0);
  __m256 qh[8], acc[8];
  #pragma GCC unroll 8
  for (int u = 0; u < 8; ++u) {
    qh[u] = to_f16x(_mm256_loadu_ps(q + 8 * u));
    acc[u] = _mm256_setzero_ps();
  }
  for (int j = k0; j < end; ++j) {
    const float* kr = k + j * ldkv;
    __m256 pr[8];
    #pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) pr[u] = _mm256_mul_ps(_mm256_loadu_ps(kr + 8 * u), qh[u]);
    // 16-lane accumulators 0..3 are (pr[0],pr[1]), (pr[2],pr[3]), ...: fold (0+2)+(1+3)
    const __m256 lo = _mm256_add_ps(_mm256_add_ps(pr[0], pr[4]), _mm256_add_ps(pr[2], pr[6]));
    const __m256 hi = _mm256_add_ps(_mm256_add_ps(pr[1], pr[5]), _mm256_add_ps(pr[3], pr[7]));
    vs_of[j - k0] = hsum16(lo, hi) * scale;
  }
  p = weigh_keys(ms_of, vs_of, end - k0);
  for (int j = k0; j < end; ++j) {
    const float ms = ms_of[j - k0];
    if (ms != 1.0f) {
      const __m256 f = _mm256_set1_ps(ms);
      #pragma GCC unroll 8
      for (int u = 0; u < 8; ++u) acc[u] = to_f16x(_mm256_mul_ps(acc[u], f));
    }
    const float* vr = v + j * ldkv;
    const __m256 f = _mm256_set1_ps(vs_of[j - k0]);
    #pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) acc[u] = to_f16x(_mm256_fmadd_ps(_mm256_loadu_ps(vr + 8 * u), f, acc[u]));
  }
  #pragma GCC unroll 8
  for (int u = 0; u < 8; ++u) _mm256_storeu_ps(acc_out + 8 * u, acc[u]);
}

KIV_AVX2 void tile_avx2(const float* q, std::size_t ldq, int rows, int first_row, const float* k, const float* kt,
                        std::size_t ldkt, const float* v, std::size_t ldkv, int n_kv, int n_past, int d, float scale,
                        float* out, std::size_t ldo, std::vector<float>& scratch) {
  if (d % 8 != 0 || d > 256)
    return tile_portable(q, ldq, rows, first_row, k, kt, ldkt, v, ldkv, n_kv, n_past, d, scale, out, ldo, scratch);
  const int nv = d / 8;
  scratch.assign(std::size_t(kTile) * kTile + std::size_t(kTile) * d, 0.0f);
  float* kq = scratch.data();
  float* vkq = kq + kTile * kTile;
  float m[kTile], s[kTile];
  for (int r = 0; r < kTile; ++r) m[r] = kNegInf, s[r] = 0.0f;
  const __m256 vscale = _mm256_set1_ps(scale);
  for (int ic = 0; ic < n_kv; ic += kTile) {
    const int kv = std::min(kTile, n_kv - ic);
    if (n_past >= 0 && ic > n_past + first_row + rows - 1) continue;
    for (int r = 0; r < rows; ++r) {
      const float* qr = q + std::size_t(r) * ldq;
      __m256 acc[8];
      #pragma GCC unroll 8
      for (int c = 0; c < 8; ++c) acc[c] = _mm256_setzero_ps();
      for (int u = 0; u < d; ++u) {
        const float* kr = kt + u * ldkt + ic;
        const __m256 a = _mm256_set1_ps(qr[u]);
        #pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) acc[c] = _mm256_fmadd_ps(_mm256_loadu_ps(kr + 8 * c), a, acc[c]);
      }
      #pragma GCC unroll 8
      for (int c = 0; c < 8; ++c) _mm256_storeu_ps(kq + r * kTile + 8 * c, _mm256_mul_ps(acc[c], vscale));
    }
    for (int r = 0; r < rows; ++r) {
      float* row = kq + r * kTile;
      const float mx = mask_tile_row(row, kv, first_masked(n_past, first_row + r, ic));
      if (mx == kNegInf) continue;
      const float ms = raise_max(m[r], s[r], mx);
      if (ms != 1.0f) {
        const __m256 f = _mm256_set1_ps(ms);
        for (int c = 0; c < nv; ++c)
          _mm256_storeu_ps(vkq + r * d + 8 * c, _mm256_mul_ps(_mm256_loadu_ps(vkq + r * d + 8 * c), f));
      }
      const __m256 vm = _mm256_set1_ps(m[r]);
      double sum = 0.0;
      for (int b = 0; b < kTile; b += 16) {
        const __m256 lo = v_expf8(_mm256_sub_ps(_mm256_loadu_ps(row + b), vm));
        const __m256 hi = v_expf8(_mm256_sub_ps(_mm256_loadu_ps(row + b + 8), vm));
        _mm256_storeu_ps(row + b, lo);
        _mm256_storeu_ps(row + b + 8, hi);
        sum += double(hsum16(lo, hi));
      }
      s[r] = float(double(s[r]) + sum);
    }
    for (int r = 0; r < rows; ++r) {
      const float* pr = kq + r * kTile;
      for (int c0 = 0; c0 < nv; c0 += 8) {
        const int nc = std::min(8, nv - c0);
        __m256 acc[8];
        for (int c = 0; c < nc; ++c) acc[c] = _mm256_loadu_ps(vkq + r * d + 8 * (c0 + c));
        for (int t = 0; t < kv; ++t) {
          const float* vr = v + std::size_t(ic + t) * ldkv + 8 * c0;
          const __m256 a = _mm256_set1_ps(pr[t]);
          for (int c = 0; c < nc; ++c) acc[c] = _mm256_fmadd_ps(_mm256_loadu_ps(vr + 8 * c), a, acc[c]);
        }
        for (int c = 0; c < nc; ++c) _mm256_storeu_ps(vkq + r * d + 8 * (c0 + c), acc[c]);
      }
    }
  }
  for (int r = 0; r < rows; ++r) {
    const float inv = s[r] == 0.0f ? 0.0f : 1.0f / s[r];
    for (int u = 0; u < d; ++u) out[std::size_t(r) * ldo + u] = vkq[r * d + u] * inv;
  }
}

#endif  // KIV_X86

using RowFn = void (*)(const float*, const float*, const float*, std::size_t, int, int, int, int, float, float*,
                       Partial&);
using TileFn = void (*)(const float*, std::size_t, int, int, const float*, const float*, std::size_t, const float*,
                        std::size_t, int, int, int, float, float*, std::size_t, std::vector<float>&);

struct AttnKernels {
  RowFn row;
  TileFn tile;
  bool transposed_keys;  // the tile kernel reads each head's keys transposed
};

AttnKernels attn_kernels() {
#if KIV_X86
  if (simd_level() >= 2) return {row_avx512, tile_avx512, true};
  if (simd_level() == 1) return {row_avx2, tile_avx2, true};
#endif
  return {row_portable, tile_portable, false};
}

}  // namespace

void attention(Pool& pool, const AttentionArgs& a) {
  const AttnKernels ker = attn_kernels();
  const int d = a.d_head;
  // Query row r (absolute position n_past + r) sees keys [0, n_past + r]; all keys without a mask.
  auto visible = [&](int r) { return a.n_past < 0 ? a.n_kv : std::min(a.n_kv, a.n_past + r + 1); };
  if (a.n_q >= kTile) {
    const int tiles = (a.n_q + kTile - 1) / kTile;
    // Keys transposed once per head (every query tile of the head reads them), zero past the end.
    const std::size_t ldkt = std::size_t(a.n_kv + kTile - 1) / kTile * kTile;
    std::vector<float> kt;
    if (ker.transposed_keys) {
      kt.assign(std::size_t(a.n_head) * d * ldkt, 0.0f);
      pool.run(a.n_head, [&](int h) {
        float* dst = kt.data() + std::size_t(h) * d * ldkt;
        for (int j = 0; j < a.n_kv; ++j) {
          const float* kr = a.k + std::size_t(j) * a.ldkv + h * d;
          for (int u = 0; u < d; ++u) dst[u * ldkt + j] = kr[u];
        }
      });
    }
    pool.run(a.n_head * tiles, [&](int task) {
      const int h = task / tiles, r0 = (task % tiles) * kTile, rows = std::min(kTile, a.n_q - r0);
      ker.tile(a.q + std::size_t(r0) * a.ldq + h * d, a.ldq, rows, r0, a.k + h * d,
               kt.empty() ? nullptr : kt.data() + std::size_t(h) * d * ldkt, ldkt, a.v + h * d, a.ldkv, a.n_kv,
               a.n_past, d, a.scale, a.out + std::size_t(r0) * a.ldo + h * d, a.ldo, scratch().tile);
    });
    return;
  }
  if (a.n_q == 1 && a.n_kv >= kSplitKeys && pool.size() > 1) {
    const int n_chunks = pool.size();
    const int chunk = (a.n_kv + n_chunks - 1) / n_chunks;
    std::vector<float> acc(std::size_t(a.n_head) * n_chunks * d);
    std::vector<Partial> parts(std::size_t(a.n_head) * n_chunks);
    pool.run(a.n_head * n_chunks, [&](int task) {
      const int h = task / n_chunks, c = task % n_chunks;
      const int k0 = std::min(a.n_kv, c * chunk), k1 = std::min(a.n_kv, (c + 1) * chunk);
      ker.row(a.q + h * d, a.k + h * d, a.v + h * d, a.ldkv, k0, k1, visible(0), d, a.scale,
              acc.data() + std::size_t(task) * d, parts[task]);
    });
    for (int h = 0; h < a.n_head; ++h) {
      float mf = kNegInf, sf = 0.0f;
      float* o = a.out + h * d;
      for (int t = 0; t < d; ++t) o[t] = 0.0f;
      for (int c = 0; c < n_chunks; ++c) {
        const Partial& p = parts[std::size_t(h) * n_chunks + c];
        if (c * chunk >= a.n_kv || p.s == 0.0f) continue;
        const float mn = std::fmax(mf, p.m);
        const float so = std::exp(mf - mn), sn = std::exp(p.m - mn);
        const float* pc = acc.data() + (std::size_t(h) * n_chunks + c) * d;
        for (int t = 0; t < d; ++t) o[t] = fused(o[t], so, pc[t] * sn);
        sf = fused(sf, so, p.s * sn);
        mf = mn;
      }
      if (sf != 0.0f) {
        const float inv = 1.0f / sf;
        for (int t = 0; t < d; ++t) o[t] *= inv;
      }
    }
    return;
  }
  pool.run(a.n_head * a.n_q, [&](int task) {
    const int h = task / a.n_q, r = task % a.n_q;
    std::vector<float>& acc = scratch().acc;
    acc.resize(d);
    Partial p;
    ker.row(a.q + std::size_t(r) * a.ldq + h * d, a.k + h * d, a.v + h * d, a.ldkv, 0, a.n_kv, visible(r), d,
            a.scale, acc.data(), p);
    const float inv = p.s == 0.0f ? 0.0f : 1.0f / p.s;
    float* o = a.out + std::size_t(r) * a.ldo + h * d;
    for (int t = 0; t < d; ++t) o[t] = acc[t] * inv;
  });
}

}  // namespace kiv::speech::detail
