// Audio files for the recogniser: 16 kHz recordings as mono floats. libsndfile reads them where
// the build has it; the minimal RIFF/WAVE reader below (16-bit PCM, mono, 16 kHz) serves otherwise.
#include <cstdio>
#include <fstream>
#include <iterator>

#if KIV_WITH_SNDFILE
#include "platform/lazy_sndfile.h"
#endif

#include "speech/internal.h"

namespace kiv::speech {
namespace {

// Turns 16 kHz recordings, from a path or from bytes in memory, into mono float samples. read_wav
// and parse_wav choose the decoder at build time: with libsndfile both end in read_with_sndfile,
// which takes over the open handle, otherwise the bytes go to parse_wav_builtin. Failures travel
// back as a Wav whose ok stays false and whose error holds the reason. Both decoders check rate
// and length before they hand out samples, and read_wav puts the path in front of a decoder's
// error.
Wav failed(std::string why) {
  Wav w;
  w.error = std::move(why);
  return w;
}

#if KIV_WITH_SNDFILE
struct MemoryFile {
  const uint8_t* data;
  sf_count_t size;
  sf_count_t pos = 0;
};

sf_count_t mem_size(void* u) { return static_cast<MemoryFile*>(u)->size; }
sf_count_t mem_seek(sf_count_t offset, int whence, void* u) {
  auto* m = static_cast<MemoryFile*>(u);
  // Bounding the offset first keeps the sum below from overflowing, since the base is itself
  // between 0 and size. With size 100, SEEK_END and -10 give 90, while SEEK_SET and 101 give -1
  // and leave pos alone. Seeking to exactly size is allowed.
  if (offset > m->size || offset < -m->size) return -1;
  const sf_count_t to = (whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0) + offset;
  if (to < 0 || to > m->size) return -1;
  return m->pos = to;
}
sf_count_t mem_read(void* dst, sf_count_t count, void* u) {
  auto* m = static_cast<MemoryFile*>(u);
  // A read near the end is cut short: with size 100 and pos 96, a request for 16 copies 4 bytes,
  // and the next one returns 0.
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, m->size - m->pos));
  if (n > 0) std::memcpy(dst, m->data + m->pos, std::size_t(n));
  m->pos += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* u) { return static_cast<MemoryFile*>(u)->pos; }

Wav read_with_sndfile(SNDFILE* f, const SF_INFO& info);

Wav parse_with_sndfile(const uint8_t* data, std::size_t size) {
  // libsndfile calls these by position: length, seek, read, write, tell.
  SF_VIRTUAL_IO io{mem_size, mem_seek, mem_read, mem_write, mem_tell};
  // The handle keeps a pointer to mem, so mem must outlive it. It does, because read_with_sndfile
  // closes the handle before this function returns.
  MemoryFile mem{data, sf_count_t(size)};
  SF_INFO info{};
  // info must be zeroed before opening for reading, as libsndfile looks at its format field.
  SNDFILE* f = sndfile::open_virtual(&io, SFM_READ, &info, &mem);
  if (f == nullptr) return failed(std::string("not an audio file this program reads (") + sndfile::strerror(nullptr) + ")");
  return read_with_sndfile(f, info);
}

// Decodes block by block; the length the file states is checked before any sample is kept.
Wav read_with_sndfile(SNDFILE* f, const SF_INFO& info) {
  // Owns f from here on, so every return below closes it and callers must not.
  struct Closer {
    SNDFILE* f;
    ~Closer() { sndfile::close(f); }
  } closer{f};
  if (info.samplerate != 16000)
    return failed("unsupported sample rate " + std::to_string(info.samplerate) + " Hz (need 16 kHz)");
  if (info.channels < 1 || info.channels > 32)
    return failed("unsupported channel count " + std::to_string(info.channels) + " (1 to 32)");
  // The stated length may be absent or SF_COUNT_MAX when unknown. Such files pass here and are
  // held to the limit by the count in the loop.
  if (info.frames > 0 && info.frames < SF_COUNT_MAX && std::uint64_t(info.frames) > kMaxWavSamples)
    return failed("the recording is too long (over 1 hour)");
  const int ch = info.channels;
  Wav w;
  constexpr sf_count_t kBlock = 1 << 14;
  // readf_float counts frames, not single values, so the block needs room for ch floats per frame.
  std::vector<float> block(std::size_t(kBlock) * ch);
  for (;;) {
    const sf_count_t got = sndfile::readf_float(f, block.data(), kBlock);
    if (got <= 0) break;
    if (w.samples.size() + std::size_t(got) > kMaxWavSamples) return failed("the recording is too long (over 1 hour)");
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0.0f;
      // Channels are interleaved: a stereo frame of 0.5 and -0.1 becomes 0.2.
      for (int c = 0; c < ch; ++c) sum += block[std::size_t(i) * ch + c];
      w.samples.push_back(ch == 1 ? sum : sum / float(ch));
    }
  }
  w.ok = true;
  return w;
}
#endif

}  // namespace

Wav parse_wav_builtin(const void* data, std::size_t size) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  // Neither reader checks bounds; the caller must know that the bytes at o are present.
  auto u32 = [&](std::size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24; };
  auto u16 = [&](std::size_t o) { return uint16_t(b[o] | b[o + 1] << 8); };
  if (size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    return failed("not a RIFF/WAVE file");
  bool fmt_ok = false;
  // Walks the chunks after the 12-byte RIFF header. The condition guarantees a whole 8-byte chunk
  // header, so size - body cannot wrap below zero.
  for (std::size_t o = 12; o + 8 <= size;) {
    const uint32_t len = u32(o + 4);
    const std::size_t body = o + 8;
    // Only a data chunk may claim more bytes than are present; it is then read as far as the bytes
    // go. Any other overlong chunk ends the walk.
    if (len > size - body) {
      if (std::memcmp(b + o, "data", 4) != 0) break;
    }
    // The last field read, bits, ends at byte 16 of the body, hence the minimum length.
    if (std::memcmp(b + o, "fmt ", 4) == 0 && len >= 16) {
      const uint16_t format = u16(body), channels = u16(body + 2), bits = u16(body + 14);
      const uint32_t rate = u32(body + 4);
      if (format != 1 || channels != 1 || bits != 16 || rate != 16000)
        return failed("unsupported WAVE format (need 16-bit PCM, mono, 16 kHz)");
      fmt_ok = true;
    } else if (std::memcmp(b + o, "data", 4) == 0) {
      // Samples can't be interpreted before the format is known, so data ahead of fmt is refused.
      if (!fmt_ok) break;
      // The length is bounded by the bytes present, so the allocation is too.
      const std::size_t n = std::min<std::size_t>(len, size - body) / 2;
      if (n > kMaxWavSamples) return failed("the recording is too long (over 1 hour)");
      Wav w;
      w.samples.resize(n);
      // Bytes 00 80 give 0x8000, which is -32768 as int16 and -1.0 as float. An odd last byte was
      // dropped by the division above.
      for (std::size_t i = 0; i < n; ++i) w.samples[i] = float(int16_t(u16(body + 2 * i))) / 32768.0f;
      w.ok = true;
      return w;
    }
    // Chunks are padded to even length, and the pad byte isn't counted in len: a body at 20 with
    // len 5 puts the next chunk at 26.
    o = body + len + (len & 1);
  }
  return failed("WAVE file has no PCM data");
}

Wav parse_wav(const void* data, std::size_t size) {
#if KIV_WITH_SNDFILE
  return parse_with_sndfile(static_cast<const uint8_t*>(data), size);
#else
  return parse_wav_builtin(data, size);
#endif
}

Wav read_wav(const std::string& path) {
#if KIV_WITH_SNDFILE
  {
    // From the file itself, so a large file is never held in memory whole.
    SF_INFO info{};
    // Separates a path that can't be opened from a file that opens but isn't recognised as audio.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return failed("cannot open '" + path + "'");
    SNDFILE* sf = sndfile::open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr)
      return failed(path + ": not an audio file this program reads (" + sndfile::strerror(nullptr) + ")");
    Wav w = read_with_sndfile(sf, info);
    if (!w.ok) w.error = path + ": " + w.error;
    return w;
  }
#endif
  std::ifstream f(path, std::ios::binary);
  if (!f) return failed("cannot open '" + path + "'");
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  f.seekg(0, std::ios::beg);
  if (size < 0) return failed("cannot read '" + path + "'");
  // Checked before the buffer is allocated, since the whole file is held in memory on this path.
  if (size > (std::streamoff(4) << 30)) return failed("'" + path + "' is larger than 4 GiB");
  std::vector<uint8_t> b(static_cast<std::size_t>(size));
  if (!f.read(reinterpret_cast<char*>(b.data()), size)) return failed("cannot read '" + path + "'");
  Wav w = parse_wav(b.data(), b.size());
  if (!w.ok) w.error = path + ": " + w.error;
  return w;
}

}  // namespace kiv::speech
