// Writes the log-mel front end's sine, cosine and Hann tables as C++ initialisers, computed with the
// build machine's maths library. The Windows cross build compiles them in: MinGW's sinf and cosf
// round ten of these 1200 values differently from the GNU C library the reference ran on, and those
// last bits change the recogniser's tokens on some clips.
#include <cmath>
#include <cstdio>

int main() {
  constexpr int kNfft = 400;
  for (int i = 0; i < kNfft; ++i) {
    // The same expressions as mel.cpp's Tables.
    const double theta = (2 * M_PI * i) / kNfft;
    const float s = std::sin(float(theta));
    const float c = std::cos(float(theta));
    const float h = float(0.5 * (1.0 - std::cos(float((2.0 * M_PI * i) / kNfft))));
    std::printf("{%af, %af, %af},\n", s, c, h);
  }
  return 0;
}
