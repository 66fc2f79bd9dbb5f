/*
 * Reads recordings into interleaved float samples with their rate and channel count, and turns
 * them into 16 kHz mono. read_wav() loads the file and passes its bytes to parse_wav(), which uses
 * libsndfile when it is built in and the RIFF parser here otherwise. stream_16k_mono() decodes
 * block by block through libsndfile; without it, the whole file is read first and handed out in
 * slices. The decoders apply check_shape() before they size sample storage, and report what they
 * refuse as text.
 */
#include "notetaker/wav.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#if KIV_WITH_SNDFILE
#include "platform/lazy_sndfile.h"
#endif

#include "notetaker/resample.h"

namespace kiv::notetaker {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The bytes are joined by hand, so the host's byte order and the pointer's alignment don't matter.
// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit an
// int.
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

WavResult fail(std::string why) { return WavResult{std::nullopt, std::move(why)}; }

// The limits every reader applies before it sizes anything by the header.
std::string check_shape(std::uint64_t rate, std::uint64_t channels, std::uint64_t frames_known) {
  // Rate and channels are checked first because the length check divides by both. Empty text means
  // accepted.
  if (rate < kMinSampleRate || rate > kMaxSampleRate)
    return "unsupported sample rate " + std::to_string(rate) + " Hz (8 to 192 kHz are read)";
  if (channels < 1 || channels > kMaxChannels)
    return "unsupported channel count " + std::to_string(channels) + " (1 to " + std::to_string(kMaxChannels) + ")";
  // Dividing the limit avoids a product that could overflow. A length of 0 passes, which is how
  // callers say that it is not known yet.
  if (frames_known > kMaxAudioSamples / channels) return "the recording is too long (over " +
      std::to_string(kMaxAudioSamples / channels / rate / 60) + " minutes at this rate)";
  return {};
}

#if KIV_WITH_SNDFILE
// libsndfile reading from memory.
struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_size(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  const sf_count_t size = static_cast<sf_count_t>(m->bytes.size());
  sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? size : 0;
  // Bounds the offset before it is added: base lies between 0 and size, so the sum can't overflow.
  // A failed seek leaves pos where it was.
  if (offset > size || offset < -size) return -1;
  const sf_count_t to = base + offset;
  if (to < 0 || to > size) return -1;
  m->pos = to;
  return m->pos;
}
sf_count_t mem_read(void* dst, sf_count_t count, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  const sf_count_t left = static_cast<sf_count_t>(m->bytes.size()) - m->pos;
  // A read past the end is cut to what is left, so at the end it returns 0, which libsndfile takes
  // as end of file.
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, left));
  if (n > 0) std::memcpy(dst, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

WavResult parse_with_sndfile(std::span<const std::uint8_t> bytes) {
  SF_VIRTUAL_IO io{mem_size, mem_seek, mem_read, mem_write, mem_tell};
  MemoryFile mem{bytes};
  SF_INFO info{};
  SNDFILE* f = sndfile::open_virtual(&io, SFM_READ, &info, &mem);
  if (!f) return fail(std::string("not an audio file this program reads (") + sndfile::strerror(nullptr) + ")");
  // Closes the file on each way out, the early returns included.
  struct Closer {
    SNDFILE* f;
    ~Closer() { sndfile::close(f); }
  } closer{f};
  // Some formats do not know their length up front; the loop below keeps to the bound either way.
  const std::uint64_t known = info.frames > 0 && info.frames < SF_COUNT_MAX ? static_cast<std::uint64_t>(info.frames) : 0;
  // Negative values become 0, which check_shape() refuses, instead of wrapping to huge unsigned
  // numbers.
  if (std::string why = check_shape(info.samplerate < 0 ? 0 : static_cast<std::uint64_t>(info.samplerate),
                                    info.channels < 0 ? 0 : static_cast<std::uint64_t>(info.channels), known);
      !why.empty())
    return fail(why);
  WavAudio out;
  out.sample_rate = static_cast<unsigned>(info.samplerate);
  out.channels = static_cast<unsigned>(info.channels);
  constexpr sf_count_t kBlockFrames = 1 << 14;
  std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * out.channels);
  for (;;) {
    const sf_count_t got = sndfile::readf_float(f, block.data(), kBlockFrames);
    if (got <= 0) break;
    const std::size_t n = static_cast<std::size_t>(got) * out.channels;
    if (out.samples.size() + n > kMaxAudioSamples)
      return fail(check_shape(out.sample_rate, out.channels, kMaxAudioSamples));
    out.samples.insert(out.samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // An error counts only when nothing was decoded; what came before a damaged spot is kept.
  if (sndfile::error(f) != SF_ERR_NO_ERROR && out.samples.empty()) return fail(std::string("can't decode the audio: ") + sndfile::strerror(f));
  return WavResult{std::move(out), {}};
}
#endif

}  // namespace

std::vector<float> WavAudio::to_16k_mono() const {
  // Qualified, because the member of the same name would hide the free function.
  return kiv::notetaker::to_16k_mono(samples, sample_rate, channels);
}

WavResult parse_wav(std::span<const std::uint8_t> bytes) {
#if KIV_WITH_SNDFILE
  return parse_with_sndfile(bytes);
#else
  return parse_wav_builtin(bytes);
#endif
}

// Walks the RIFF chunks up to the first data chunk, checks the format against what can be decoded,
// then converts each sample to float. Chunks other than format and data are skipped.
WavResult parse_wav_builtin(std::span<const std::uint8_t> b) {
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
        // The 16-byte sub-format GUID lies at offsets 24 to 39, so 40 bytes are needed.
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
  if (std::string why = check_shape(rate, channels, 0); !why.empty()) return fail(why);
  const bool pcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = format == kFormatFloat && (bits == 32 || bits == 64);
  if (!pcm && !flt) {
    if (format != kFormatPcm && format != kFormatFloat)
      return fail("unsupported WAV encoding (format tag " + std::to_string(format) + ")");
    return fail("unsupported WAV sample size (" + std::to_string(bits) + " bits)");
  }
  const std::size_t width = bits / 8;
  // Also keeps the division below from dividing by 0, as width and channels are at least 1 here.
  // 16-bit stereo must say 2 * 2 = 4.
  if (block_align != width * channels) return fail("WAV block alignment does not match its format");

  WavAudio out;
  out.sample_rate = rate;
  out.channels = channels;
  // 10 bytes of 4-byte frames give 2 frames; the last 2 bytes are left out.
  const std::size_t frames = data_len / block_align;  // a torn last frame is dropped
  if (std::string why = check_shape(rate, channels, frames); !why.empty()) return fail(why);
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
      // Maps -32768 to -1.0 and 32767 to just under 1.0.
      v = static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
    } else if (bits == 24) {
      // The three bytes go to the top of the word so that the shift back by 8 copies the sign
      // down: 00 00 80 becomes 0x80000000, then -8388608, which the division turns into -1.0.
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

// on_block gets consecutive pieces of 16 kHz mono on the calling thread. The spans point into
// local buffers, so it must copy what it wants to keep. The returned text is empty on success.
std::string stream_16k_mono(const std::filesystem::path& path, const std::function<void(std::span<const float>)>& on_block) {
#if KIV_WITH_SNDFILE
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "can't read " + path.string() + ": it is a directory";
  SF_INFO info{};
  SNDFILE* f = sndfile::open(path.c_str(), SFM_READ, &info);
  if (!f) return path.string() + ": not an audio file this program reads (" + sndfile::strerror(nullptr) + ")";
  struct Closer {
    SNDFILE* f;
    ~Closer() { sndfile::close(f); }
  } closer{f};
  if (std::string why = check_shape(info.samplerate < 0 ? 0 : static_cast<std::uint64_t>(info.samplerate),
                                    info.channels < 0 ? 0 : static_cast<std::uint64_t>(info.channels), 0);
      !why.empty())
    return path.string() + ": " + why;
  const auto channels = static_cast<unsigned>(info.channels);
  // One mixer for the whole file: its phase and partial sum carry over, so block borders don't
  // show in the output.
  DownMixer mixer(static_cast<unsigned>(info.samplerate), channels);
  std::vector<float> block(kStreamBlockFrames * channels), out;
  out.reserve(kStreamBlockFrames);
  bool any = false;
  for (;;) {
    const sf_count_t got = sndfile::readf_float(f, block.data(), static_cast<sf_count_t>(kStreamBlockFrames));
    if (got <= 0) break;
    any = true;
    out.clear();
    mixer.process(std::span<const float>(block.data(), static_cast<std::size_t>(got) * channels), out);
    // A short block can end before an output sample is due: 2 frames at 48 kHz advance the phase
    // by only 2/3.
    if (!out.empty()) on_block(out);
  }
  // Reported only when no block was read; after that, a decoding error just ends the stream.
  if (sndfile::error(f) != SF_ERR_NO_ERROR && !any) return path.string() + ": can't decode the audio: " + sndfile::strerror(f);
  return {};
#else
  WavResult wav = read_wav(path);
  if (!wav) return wav.error;
  const std::vector<float> audio = wav.audio->to_16k_mono();
  for (std::size_t off = 0; off < audio.size(); off += kStreamBlockFrames)
    on_block(std::span<const float>(audio.data() + off, std::min(kStreamBlockFrames, audio.size() - off)));
  return {};
#endif
}

WavResult read_wav(const std::filesystem::path& path) {
  std::error_code ec;
  // On some systems a directory opens like a file and only reading it fails; checking first gives
  // a clear text.
  if (std::filesystem::is_directory(path, ec)) return fail("can't read " + path.string() + ": it is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("can't open " + path.string() + ": " + std::strerror(errno));
  // Even the largest recording the readers take is far below this as a file.
  constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{4} << 30;
  // Checked before loading, as the whole file goes into memory. A size that can't be determined is
  // no error.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxFileBytes)
    return fail("can't read " + path.string() + ": the file is larger than 4 GiB");
  std::vector<std::uint8_t> bytes;
  try {
    // The buffer iterators take the bytes raw, without skipping whitespace. Running out of memory
    // here becomes an error text too.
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
