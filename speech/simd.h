// What the kernel files share: the x86 vector headers and target attributes, and the
// horizontal sums in the exact tree the reference library adds lanes in (results depend on it).
#pragma once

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

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kiv::speech::detail {

// std::fma for floats, exactly rounded on every system. MinGW's fmaf adds in extended precision
// and rounds twice, which changes the last bit now and then; there the sum is formed in double
// (the product of two floats is exact in double), its rounding error taken exactly, and the double
// rounded to odd before the one rounding to float, which makes that rounding correct.
#if defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("fma"))) inline float fused_hw(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
inline bool cpu_has_fma() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
  }();
  return yes;
}
#endif

inline float fused(float a, float b, float c) {
#ifdef _WIN32
#if defined(__x86_64__) || defined(__i386__)
  // The processor's own instruction rounds once; every PC with AVX2 has it.
  if (cpu_has_fma()) return fused_hw(a, b, c);
#endif
  const double p = double(a) * double(b);
  const double s = p + double(c);
  if (!std::isfinite(s)) return float(s);
  const double bp = s - double(c);
  const double err = (p - bp) + (double(c) - (s - bp));
  if (err == 0.0) return float(s);
  std::uint64_t bits;
  std::memcpy(&bits, &s, 8);
  // Truncate toward zero (the exact value lies below s in magnitude when err points at zero),
  // then force the last bit odd.
  if ((err < 0.0) != (s < 0.0)) bits -= 1;
  bits |= 1;
  double odd;
  std::memcpy(&odd, &bits, 8);
  return float(odd);
#else
  return std::fma(a, b, c);
#endif
}

// 16 lanes: (8+8), (4+4), then (0+2) + (1+3).
inline float tree16(const float* v) {
  float t[8], u[4];
  for (int i = 0; i < 8; ++i) t[i] = v[i + 8] + v[i];
  for (int i = 0; i < 4; ++i) u[i] = t[i + 4] + t[i];
  return (u[0] + u[2]) + (u[1] + u[3]);
}

// 8 lanes: (4+4), then (0+2) + (1+3).
inline float tree8(const float* v) {
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = v[i + 4] + v[i];
  return (r[0] + r[2]) + (r[1] + r[3]);
}

#if KIV_X86
#define KIV_AVX2 __attribute__((target("avx2,fma,f16c")))
#define KIV_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2,fma,f16c")))

KIV_AVX2 inline float hsum(__m256 v) {
  __m128 lo = _mm_add_ps(_mm256_extractf128_ps(v, 1), _mm256_castps256_ps128(v));
  lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_add_ss(lo, _mm_movehdup_ps(lo));
  return _mm_cvtss_f32(lo);
}

// A 16-lane sum held as lanes 0-7 in lo and 8-15 in hi.
KIV_AVX2 inline float hsum16(__m256 lo, __m256 hi) { return hsum(_mm256_add_ps(hi, lo)); }

KIV_AVX512 inline float hsum512(__m512 v) {
  return hsum(_mm256_add_ps(_mm512_extractf32x8_ps(v, 1), _mm512_castps512_ps256(v)));
}
#endif

}  // namespace kiv::speech::detail
