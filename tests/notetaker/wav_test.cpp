/*
 * Checks that recordings decode to the right samples, rate and channel count, and that bad input
 * is refused with a useful reason. Most tests build a file image in memory: fmt_body makes the
 * format chunk's content, chunk adds the id, length and padding, and wav wraps the result in a
 * RIFF header. These bytes go to parse_wav_builtin, and in one test also to parse_wav, so that the
 * two can be compared. The remaining tests put files in a temporary directory, some written by
 * sox, and load them through read_wav. A result counts as true when it holds audio; otherwise its
 * error text is examined.
 */
#include "notetaker/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kiv::notetaker {
namespace {

using Bytes = std::vector<std::uint8_t>;

// WAV numbers are little-endian: 0x8000 becomes 00 80. Bits above the low 16 are dropped, so 65535
// channels of 32 bits, a block size of 262140, is written as 65532.
void put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}
// `len_override` changes only the length written in the header, not the body, so a chunk can claim
// more than it holds. 0 means no override. `id` must have at least four characters.
void chunk(Bytes& b, const char* id, const Bytes& body, std::uint32_t len_override = 0) {
  b.insert(b.end(), id, id + 4);
  put32(b, len_override ? len_override : static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  // RIFF chunks start at even offsets, and the padding byte is not counted in the length. A 3-byte
  // body is written with length 3 but takes up 4 bytes, and a reader that ignores this looks for
  // the next chunk one byte too early.
  if (body.size() % 2) b.push_back(0);
}
Bytes fmt_body(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits, bool extensible = false) {
  Bytes f;
  // Bytes per frame, in integer division: 16-bit stereo gives 4, but 4-bit mono gives 0 and 12-bit
  // mono gives 1.
  const unsigned align = channels * bits / 8;
  // 0xFFFE marks the extensible layout, in which the real tag moves to the start of the sub-format
  // GUID further down.
  put16(f, extensible ? 0xFFFE : tag);
  put16(f, channels);
  put32(f, rate);
  put32(f, rate * align);
  put16(f, align);
  put16(f, bits);
  if (extensible) {
    // The number of bytes that follow: 2 for the valid bits, 4 for the speaker mask and 16 for the
    // GUID. The whole content is then 40 bytes instead of 16.
    put16(f, 22);
    put16(f, bits);
    // Sets one speaker bit per channel: two channels give 3. The shift needs fewer than 32
    // channels.
    put32(f, (1u << channels) - 1);
    put16(f, tag);  // sub-format GUID: the tag, then the fixed tail
    const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), tail, tail + 14);
  }
  return f;
}
// The RIFF length covers "WAVE" and the chunks but not the 8 bytes before them. `junk_first` moves
// the format chunk away from its usual offset, so a reader has to walk the chunks instead of
// relying on fixed positions.
Bytes wav(const Bytes& fmt, const Bytes& data, std::uint32_t data_len_override = 0, bool junk_first = false) {
  Bytes body{'W', 'A', 'V', 'E'};
  if (junk_first) chunk(body, "LIST", Bytes{1, 2, 3});  // odd length: padded
  chunk(body, "fmt ", fmt);
  chunk(body, "data", data, data_len_override);
  Bytes out{'R', 'I', 'F', 'F'};
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(Wav, DecodesEverySampleEncoding) {
  struct Case {
    const char* name;
    Bytes fmt;
    Bytes data;
    std::vector<float> expected;
  };
  // Copies the bit pattern of each float into an integer, so that put32 writes it low byte first
  // whatever the byte order of the machine.
  auto f32 = [](std::initializer_list<float> vs) {
    Bytes b;
    for (float v : vs) {
      std::uint32_t u;
      std::memcpy(&u, &v, 4);
      put32(b, u);
    }
    return b;
  };
  auto f64 = [](std::initializer_list<double> vs) {
    Bytes b;
    for (double v : vs) {
      std::uint64_t u;
      std::memcpy(&u, &v, 8);
      // The low half goes first, which keeps all eight bytes little-endian.
      put32(b, static_cast<std::uint32_t>(u));
      put32(b, static_cast<std::uint32_t>(u >> 32));
    }
    return b;
  };
  // Integers are divided by half their range, so the lowest value is exactly -1 and the highest
  // falls just short of 1. 8-bit samples are unsigned with 128 as zero: 192 gives (192 - 128) /
  // 128 = 0.5. The 24-bit bytes ff ff ff must be sign-extended to -1 before dividing by 8388608;
  // without that they would come out near +1 or +2.
  const Case cases[] = {
      {"pcm8 (unsigned)", fmt_body(1, 1, 8000, 8), {0, 128, 255, 192}, {-1.0f, 0.0f, 127.0f / 128, 0.5f}},
      {"pcm16", fmt_body(1, 1, 16000, 16), {0x00, 0x80, 0x00, 0x00, 0xff, 0x7f, 0x00, 0xc0},
       {-1.0f, 0.0f, 32767.0f / 32768, -0.5f}},
      {"pcm24", fmt_body(1, 1, 44100, 24), {0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0xff, 0xff, 0xff},
       {-1.0f, 0.5f, -1.0f / 8388608}},
      {"pcm32", fmt_body(1, 1, 48000, 32), {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40},
       {-1.0f, 0.5f}},
      {"float32", fmt_body(3, 1, 16000, 32), f32({0.25f, -0.75f}), {0.25f, -0.75f}},
      {"float64", fmt_body(3, 1, 16000, 64), f64({0.125, -1.0}), {0.125f, -1.0f}},
      {"extensible pcm16 stereo", fmt_body(1, 2, 48000, 16, true), {0x00, 0x40, 0x00, 0xc0},
       {0.5f, -0.5f}},
      {"extensible float32", fmt_body(3, 1, 22050, 32, true), f32({0.5f}), {0.5f}},
  };
  for (const auto& c : cases) {
    // Each encoding is read with and without an odd-sized chunk ahead of the format, which also
    // tests the skipping of the padding byte.
    for (bool junk : {false, true}) {
      auto r = parse_wav_builtin(wav(c.fmt, c.data, 0, junk));
      ASSERT_TRUE(r) << c.name << ": " << r.error;
      EXPECT_EQ(r.audio->samples.size(), c.expected.size()) << c.name;
      for (std::size_t i = 0; i < c.expected.size() && i < r.audio->samples.size(); ++i)
        EXPECT_FLOAT_EQ(r.audio->samples[i], c.expected[i]) << c.name << " #" << i;
    }
  }
}

TEST(Wav, KeepsRateAndChannelsAndToleratesStreamedLengths) {
  // 43 bytes at 4 per frame are ten frames and 3 bytes left over. chunk adds a padding byte after
  // them, and a reader that took it for data would find an eleventh frame.
  Bytes data(4 * 10 + 3, 0);  // ten stereo 16-bit frames and a torn one
  auto r = parse_wav_builtin(wav(fmt_body(1, 2, 44100, 16), data));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.audio->sample_rate, 44100u);
  EXPECT_EQ(r.audio->channels, 2u);
  EXPECT_EQ(r.audio->frames(), 10u);

  // A recorder writing to a pipe cannot go back to fill in the length.
  for (std::uint32_t len : {0xFFFFFFFFu, 0x7FFFFFF0u}) {
    // Only 8 bytes are present, so 4 samples must come back. 0xFFFFFFFF is odd, and rounding it up
    // to an even length in 32 bits would wrap to 0.
    auto s = parse_wav_builtin(wav(fmt_body(1, 1, 16000, 16), Bytes(8, 0), len));
    ASSERT_TRUE(s) << s.error;
    EXPECT_EQ(s.audio->samples.size(), 4u);
  }
}

TEST(Wav, RejectsWhatItCannotReadWithAReason) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  // Built by hand because wav() always writes both chunks. The outer length stays 0, so the reader
  // must get past it to report the chunk that is missing.
  Bytes no_data{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  chunk(no_data, "fmt ", fmt_body(1, 1, 16000, 16));
  Bytes no_fmt{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  chunk(no_fmt, "data", Bytes(4, 0));
  Bytes short_fmt = fmt_body(1, 1, 16000, 16);
  // Twelve bytes end just before the block alignment and the bit depth.
  short_fmt.resize(12);
  Bytes bad_align = fmt_body(1, 2, 16000, 16);
  // Byte 12 is the low byte of the block alignment. 16-bit stereo needs 4, so 3 contradicts the
  // other fields.
  bad_align[12] = 3;
  const Case cases[] = {
      {"empty", {}, "not a WAV file"},
      {"mp3 bytes", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a WAV file"},
      {"no data chunk", no_data, "no data chunk"},
      {"no format chunk", no_fmt, "format chunk"},
      {"short format chunk", wav(short_fmt, Bytes(4, 0)), "too short"},
      {"ADPCM", wav(fmt_body(2, 1, 16000, 4), Bytes(4, 0)), "format tag 2"},
      {"12-bit PCM", wav(fmt_body(1, 1, 16000, 12), Bytes(4, 0)), "12 bits"},
      {"16-bit float", wav(fmt_body(3, 1, 16000, 16), Bytes(4, 0)), "16 bits"},
      {"no channels", wav(fmt_body(1, 0, 16000, 16), Bytes(4, 0)), "0 channels"},
      {"no rate", wav(fmt_body(1, 1, 0, 16), Bytes(4, 0)), "sample rate of 0"},
      {"block alignment", wav(bad_align, Bytes(4, 0)), "block alignment"},
  };
  // Only a part of the message is compared. It names the offending field or value, so a refusal
  // for the wrong reason still fails.
  for (const auto& c : cases) {
    auto r = parse_wav_builtin(c.bytes);
    EXPECT_FALSE(r) << c.name;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.name << ": " << r.error;
  }
}

// Headers an attacker controls, for every reader the build has: each is refused with a reason
// (or, for a claimed length, read no further than the bytes present) without allocating by the
// header's word. A 1 Hz file once became 16,000 times longer on its way to 16 kHz.
TEST(Wav, HostileHeadersAreRefusedByEveryReader) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;  // in the built-in reader's error; nullptr: accepted
  };
  // The format chunk claims nearly 4 GiB but has 16 bytes, and nothing follows it.
  Bytes fmt_huge_len{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  chunk(fmt_huge_len, "fmt ", fmt_body(1, 1, 16000, 16), 0xFFFFFFF0u);
  // 8000 and 192000 Hz are accepted while 7999 and 192001 are refused, so both limits belong to
  // the allowed range. The 33-channel case carries four complete frames, so it cannot be refused
  // for lack of data.
  const Case cases[] = {
      {"1 Hz", wav(fmt_body(1, 1, 1, 16), Bytes(16000, 1)), "sample rate 1 Hz"},
      {"7999 Hz", wav(fmt_body(1, 1, 7999, 16), Bytes(64, 1)), "sample rate 7999 Hz"},
      {"192001 Hz", wav(fmt_body(1, 1, 192001, 16), Bytes(64, 1)), "sample rate 192001 Hz"},
      {"4 GHz", wav(fmt_body(1, 1, 0xFFFFFFFFu, 16), Bytes(64, 1)), "sample rate 4294967295 Hz"},
      {"33 channels", wav(fmt_body(1, 33, 16000, 16), Bytes(33 * 2 * 4, 1)), "channel count 33"},
      {"65535 channels", wav(fmt_body(3, 65535, 16000, 32), Bytes(64, 1)), "channel"},
      {"format chunk longer than the file", fmt_huge_len, "too short"},
      {"data claims 4 GiB", wav(fmt_body(1, 1, 16000, 16), Bytes(8, 0), 0xFFFFFFFEu), nullptr},
      {"8 kHz", wav(fmt_body(1, 1, 8000, 16), Bytes(64, 1)), nullptr},
      {"192 kHz", wav(fmt_body(1, 2, 192000, 16), Bytes(64, 1)), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // parse_wav may use another reader, depending on the build, so the wording is checked for the
    // built-in one only. From parse_wav a refusal with some error text is enough.
    auto builtin = parse_wav_builtin(c.bytes);
    auto any = parse_wav(c.bytes);
    if (!c.reason) {
      ASSERT_TRUE(builtin) << builtin.error;
      // A sample takes at least one byte, so a count above the file size would mean samples made
      // up from the claimed length.
      EXPECT_LE(builtin.audio->samples.size(), c.bytes.size());
      // parse_wav may refuse these files or accept them; if it accepts, the same limit holds.
      if (any) {
        EXPECT_LE(any.audio->samples.size(), c.bytes.size());
      }
      continue;
    }
    EXPECT_FALSE(builtin);
    EXPECT_NE(builtin.error.find(c.reason), std::string::npos) << builtin.error;
    EXPECT_FALSE(any) << "samples: " << (any ? any.audio->samples.size() : 0);
    EXPECT_FALSE(any.error.empty());
  }
}

TEST(Wav, ReadingFilesNamesTheFileInErrors) {
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-wav-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto missing = read_wav(dir / "missing.wav");
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.error.find("missing.wav"), std::string::npos) << missing.error;
  // On Linux a directory can be opened for reading and fails only when it is read, so a successful
  // open does not prove that there is a file.
  auto directory = read_wav(dir);
  EXPECT_FALSE(directory);
  EXPECT_NE(directory.error.find(dir.string()), std::string::npos) << directory.error;
  std::filesystem::remove_all(dir);
}

// Files written by a real tool (sox) in each encoding read back as the same tone.
TEST(Wav, ReadsFilesWrittenBySox) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-wav-sox-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // `tolerance` is added to a base of 0.01 when the peak is compared. It is largest for 8 bits,
  // where one step is already 1/128, about 0.008.
  struct Enc {
    const char* args;
    unsigned rate, channels;
    float tolerance;
  } encs[] = {
      {"-e unsigned-integer -b 8 -r 8000 -c 1", 8000, 1, 0.02f},
      {"-e signed-integer -b 16 -r 22050 -c 1", 22050, 1, 1e-3f},
      {"-e signed-integer -b 24 -r 44100 -c 2", 44100, 2, 1e-4f},
      {"-e signed-integer -b 32 -r 48000 -c 2", 48000, 2, 1e-4f},
      {"-e floating-point -b 32 -r 16000 -c 1", 16000, 1, 1e-4f},
      {"-e floating-point -b 64 -r 16000 -c 3", 16000, 3, 1e-4f},
  };
  int n = 0;
  for (const auto& e : encs) {
    const auto file = dir / ("t" + std::to_string(n++) + ".wav");
    // -n means no input file, so the tone comes from synth alone. The encoding options stand
    // before the file name because sox applies them to the file that follows.
    const std::string cmd = std::string("sox -n ") + e.args + " '" + file.string() +
                            "' synth 0.5 sine 440 vol 0.5 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto r = read_wav(file);
    ASSERT_TRUE(r) << e.args << ": " << r.error;
    EXPECT_EQ(r.audio->sample_rate, e.rate) << e.args;
    EXPECT_EQ(r.audio->channels, e.channels) << e.args;
    // Half a second is rate / 2 frames whatever the channel count: 11025 at 22050 Hz.
    EXPECT_EQ(r.audio->frames(), e.rate / 2) << e.args;
    float peak = 0.0f;
    for (float v : r.audio->samples) peak = std::max(peak, std::fabs(v));
    // The tone's volume is 0.5. A wrong scale or byte order would move the peak well outside this
    // margin.
    EXPECT_NEAR(peak, 0.5f, 0.01f + e.tolerance) << e.args;
    // Converted to 16 kHz mono it lasts half a second.
    EXPECT_NEAR(static_cast<double>(r.audio->to_16k_mono().size()), 8000.0, 1.0) << e.args;
  }
  std::filesystem::remove_all(dir);
}

// Support staff hand the tools the recordings they have: FLAC, Ogg and MP3 as well as WAV.
TEST(Wav, ReadsCompressedRecordings) {
#if !KIV_WITH_SNDFILE
  // GTEST_SKIP returns here, so the rest of the body is compiled in such a build but does not run.
  GTEST_SKIP() << "this build reads WAV files only";
#endif
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-audio-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Enc { const char* ext; const char* args; unsigned rate, channels; double frames_slack; };
  const Enc encs[] = {{"flac", "-r 44100 -c 2 -b 16", 44100, 2, 0},
                      {"ogg", "-r 48000 -c 1", 48000, 1, 0},
                      {"mp3", "-r 44100 -c 2", 44100, 2, 2400}};  // MP3 adds encoder delay and padding
  for (const auto& e : encs) {
    SCOPED_TRACE(e.ext);
    const auto file = dir / (std::string("t.") + e.ext);
    const std::string cmd = std::string("sox -n ") + e.args + " '" + file.string() + "' synth 1 sine 440 vol 0.5 2>/dev/null";
    // A sox without this encoder counts as a failure, not a skip, but the loop goes on so that the
    // other formats are still tested.
    if (std::system(cmd.c_str()) != 0) {
      ADD_FAILURE() << "sox could not write " << e.ext;
      continue;
    }
    auto r = read_wav(file);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.audio->sample_rate, e.rate);
    EXPECT_EQ(r.audio->channels, e.channels);
    // One second of sound has as many frames as the rate. FLAC and Ogg may differ by 1, MP3 by
    // 2401.
    EXPECT_NEAR(static_cast<double>(r.audio->frames()), e.rate, e.frames_slack + 1);
    float peak = 0.0f;
    for (float v : r.audio->samples) peak = std::max(peak, std::fabs(v));
    // Ogg and MP3 are lossy and do not give back the exact samples, so the margin is wider than
    // for WAV.
    EXPECT_NEAR(peak, 0.5f, 0.05f);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv::notetaker
