// Float maths functions computed exactly as the GNU C library computes them, for systems whose own
// library rounds differently (MinGW on Windows): the recogniser's tables must come out bit for bit
// the same as on Linux, where the reference ran. Checked against glibc over 611 million inputs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kiv::speech::detail::glibc {

// Computes expm1 and tanh in single precision from fixed constants, picking a formula by comparing
// the argument's bit pattern with thresholds. tanhf_fdlibm works on |x|, gets its exponential part
// from expm1f_fdlibm at 2|x| or -2|x|, and puts the sign back last. The results depend on the
// exact grouping of each float operation, so rearranging an expression can change the last bit.
inline float bits_to_float(std::uint32_t u) { float f; std::memcpy(&f, &u, 4); return f; }
inline std::uint32_t float_to_bits(float f) { std::uint32_t u; std::memcpy(&u, &f, 4); return u; }

inline float expm1f_fdlibm(float x) {
  const float one = 1.0f, huge = 1.0e+30f, tiny = 1.0e-30f, o_threshold = 8.8721679688e+01f;
  const float ln2_hi = 6.9313812256e-01f, ln2_lo = 9.0580006145e-06f, invln2 = 1.4426950216e+00f;
  const float Q1 = -3.3333335072e-02f, Q2 = 1.5873016091e-03f, Q3 = -7.9365076090e-05f, Q4 = 4.0082177293e-06f,
              Q5 = -2.0109921195e-07f;
  float y, hi, lo, c = 0.0f, t, e, hxs, hfx, r1, twopk;
  std::int32_t k;
  std::uint32_t hx = float_to_bits(x);
  const std::uint32_t xsb = hx & 0x80000000u;
  hx &= 0x7fffffffu;
  if (hx >= 0x4195b844u) {
    if (hx >= 0x42b17218u) {
      if (hx > 0x7f800000u) return x + x;
      if (hx == 0x7f800000u) return xsb == 0 ? x : -1.0f;
      if (x > o_threshold) return huge * huge;
    }
    if (xsb != 0) return tiny - one;
  }
  // Above ln2/2 the argument is reduced to x - k*ln2; up to 1.5*ln2, k is simply 1 or -1.
  // Otherwise adding 0.5 and truncating rounds to nearest: x = 2 gives 3.385, so k = 3.
  if (hx > 0x3eb17218u) {
    if (hx < 0x3F851592u) {
      if (xsb == 0) { hi = x - ln2_hi; lo = ln2_lo; k = 1; }
      else { hi = x + ln2_hi; lo = -ln2_lo; k = -1; }
    } else {
      k = std::int32_t(invln2 * x + (xsb == 0 ? 0.5f : -0.5f));
      t = float(k);
      hi = x - t * ln2_hi;
      lo = t * ln2_lo;
    }
    x = hi - lo;
    // Recovers what rounding lost in hi - lo; the correction enters e below.
    c = (hi - x) - lo;
  } else if (hx < 0x33000000u) {
    t = huge + x;
    return x - (t - (huge + x));
  } else {
    k = 0;
  }
  hfx = 0.5f * x;
  hxs = x * hfx;
  r1 = one + hxs * (Q1 + hxs * (Q2 + hxs * (Q3 + hxs * (Q4 + hxs * Q5))));
  t = 3.0f - r1 * hfx;
  e = hxs * ((r1 - t) / (6.0f - x * t));
  if (k == 0) return x - (x * e - hxs);
  twopk = bits_to_float(std::uint32_t(0x7f + k) << 23);
  e = (x * (e - c) - c);
  e -= hxs;
  if (k == -1) return 0.5f * (x - e) - 0.5f;
  if (k == 1) {
    if (x < -0.25f) return -2.0f * (e - (x + 0.5f));
    return one + 2.0f * (x - e);
  }
  if (k <= -2 || k > 56) {
    y = one - (e - x);
    // For k = 128 the exponent field of twopk would be 255, which is infinity, so the scaling is
    // split into 2 and 2^127.
    if (k == 128) y = y * 2.0f * 0x1p127f;
    else y = y * twopk;
    return y - one;
  }
  if (k < 23) {
    // Builds 1 - 2^-k directly from bits: k = 3 gives 0x3f600000, which is 0.875.
    t = bits_to_float(0x3f800000u - (0x1000000u >> k));
    y = t - (e - x);
    y = y * twopk;
  } else {
    t = bits_to_float(std::uint32_t(0x7f - k) << 23);
    y = x - (e + t);
    y += one;
    y = y * twopk;
  }
  return y;
}

inline float tanhf_fdlibm(float x) {
  const float one = 1.0f, two = 2.0f, tiny = 1.0e-30f;
  const std::uint32_t jx = float_to_bits(x), ix = jx & 0x7fffffffu;
  float t, z;
  if (ix >= 0x7f800000u) return (jx >> 31) == 0 ? one / x + one : one / x - one;
  if (ix < 0x41b00000u) {
    if (ix == 0) return x;
    if (ix < 0x24000000u) return x * (one + x);
    if (ix >= 0x3f800000u) {
      // With t = e^(2|x|) - 1, tanh|x| equals 1 - 2/(t + 2).
      t = expm1f_fdlibm(two * std::fabs(x));
      z = one - two / (t + two);
    } else {
      t = expm1f_fdlibm(-two * std::fabs(x));
      z = -t / (t + two);
    }
  } else {
    z = one - tiny;
  }
  return (jx >> 31) == 0 ? z : -z;
}

}  // namespace kiv::speech::detail::glibc
