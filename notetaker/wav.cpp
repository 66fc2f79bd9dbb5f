#include "notetaker/wav.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "notetaker/resample.h"

namespace kiv::notetaker {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

WavResult fail(std::string why) { return WavResult{std::nullopt, std::move(why)}; }

}  // namespace

std::vector<float> WavAudio::to_16k_mono() const {
  return kiv::notetaker::to_16k_mono(samples, sample_rate, channels);
}

WavResult parse_wav(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return fail("not a WAV file (no RIFF/WAVE header)");

  bool have_fmt = false;
  std::uint16_t format = 0, channels = 0, bits = 0, block_align = 0;
  std::uint32_t rate = 0;
  const std::uint8_t* data = nullptr;
  std::size_t data_len = 0;

  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const std::uint8_t* id = b.data() + pos;
    std::size_t len = u32(b.data() + pos + 4);
    const std::size_t body = pos + 8;
    const std::size_t available = b.size() - body;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (len < 16 || len > available) return fail("WAV format chunk is too short");
      const std::uint8_t* f = b.data() + body;
      format = u16(f);
      channels = u16(f + 2);
      rate = u32(f + 4);
      block_align = u16(f + 12);
      bits = u16(f + 14);
      if (format == kFormatExtensible) {
        if (len < 40) return fail("WAV extensible format chunk is too short");
        format = u16(f + 24);  // the sub-format GUID starts with the plain format tag
      }
      have_fmt = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!have_fmt) return fail("WAV data comes before its format chunk");
      // Recorders writing to a pipe leave the length unset (0 or 0xFFFFFFFF): take what is there.
      if (len == 0 || len > available) len = available;
      data = b.data() + body;
      data_len = len;
      break;
    }
    pos = body + len + (len & 1);  // chunks are padded to an even length
  }

  if (!have_fmt) return fail("WAV file has no format chunk");
  if (!data) return fail("WAV file has no data chunk");
  if (channels == 0) return fail("WAV file has 0 channels");
  if (rate == 0) return fail("WAV file has a sample rate of 0");
  const bool pcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = format == kFormatFloat && (bits == 32 || bits == 64);
  if (!pcm && !flt) {
    if (format != kFormatPcm && format != kFormatFloat)
      return fail("unsupported WAV encoding (format tag " + std::to_string(format) + ")");
    return fail("unsupported WAV sample size (" + std::to_string(bits) + " bits)");
  }
  const std::size_t width = bits / 8;
  if (block_align != width * channels) return fail("WAV block alignment does not match its format");

  WavAudio out;
  out.sample_rate = rate;
  out.channels = channels;
  const std::size_t frames = data_len / block_align;  // a torn last frame is dropped
  const std::size_t count = frames * channels;
  out.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = data + i * width;
    float v = 0.0f;
    if (flt && bits == 32) {
      std::uint32_t u = u32(p);
      std::memcpy(&v, &u, 4);
    } else if (flt) {
      std::uint64_t u = static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
      double d = 0.0;
      std::memcpy(&d, &u, 8);
      v = static_cast<float>(d);
    } else if (bits == 8) {
      v = (static_cast<float>(p[0]) - 128.0f) / 128.0f;  // 8-bit WAV is unsigned
    } else if (bits == 16) {
      v = static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
    } else if (bits == 24) {
      std::int32_t s = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                 static_cast<std::uint32_t>(p[1]) << 16 |
                                                 static_cast<std::uint32_t>(p[2]) << 24) >> 8;
      v = static_cast<float>(s) / 8388608.0f;
    } else {
      v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
    }
    out.samples[i] = v;
  }
  return WavResult{std::move(out), {}};
}

WavResult read_wav(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail("can't read " + path.string() + ": it is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("can't open " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    return fail("can't read " + path.string() + ": " + e.what());
  }
  if (in.bad()) return fail("can't read " + path.string());
  auto r = parse_wav(bytes);
  if (!r) r.error = path.string() + ": " + r.error;
  return r;
}

}  // namespace kiv::notetaker
