// Minimal RIFF/WAVE reader for 16-bit PCM mono 16 kHz files.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "speech/internal.h"

namespace kiv::speech {

Wav read_wav(const std::string& path) {
  Wav w;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    w.error = "cannot open '" + path + "'";
    return w;
  }
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24; };
  auto u16 = [&](std::size_t o) { return uint16_t(b[o] | b[o + 1] << 8); };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    w.error = "not a RIFF/WAVE file";
    return w;
  }
  bool fmt_ok = false;
  for (std::size_t o = 12; o + 8 <= b.size();) {
    const uint32_t len = u32(o + 4);
    const std::size_t body = o + 8;
    if (len > b.size() - body) {
      if (std::memcmp(b.data() + o, "data", 4) != 0) break;
    }
    if (std::memcmp(b.data() + o, "fmt ", 4) == 0 && len >= 16) {
      const uint16_t format = u16(body), channels = u16(body + 2), bits = u16(body + 14);
      const uint32_t rate = u32(body + 4);
      if (format != 1 || channels != 1 || bits != 16 || rate != 16000) {
        w.error = "unsupported WAVE format (need 16-bit PCM, mono, 16 kHz)";
        return w;
      }
      fmt_ok = true;
    } else if (std::memcmp(b.data() + o, "data", 4) == 0) {
      if (!fmt_ok) break;
      const std::size_t n = std::min<std::size_t>(len, b.size() - body) / 2;
      w.samples.resize(n);
      for (std::size_t i = 0; i < n; ++i) w.samples[i] = float(int16_t(u16(body + 2 * i))) / 32768.0f;
      w.ok = true;
      return w;
    }
    o = body + len + (len & 1);
  }
  w.error = "WAVE file has no PCM data";
  return w;
}

}  // namespace kiv::speech
