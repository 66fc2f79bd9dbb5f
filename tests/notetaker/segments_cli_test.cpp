// kiv-notetaker segments, run as a program on spoken audio made at test time with espeak-ng and sox.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "notetaker/json.h"
#include "notetaker/wav.h"

namespace kiv::notetaker {
namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(KIV_BINARY_DIR) + "/tools/notetaker_cli/kiv-notetaker";

// A status of -1 means there was no exit code: the tool could not be started, or a signal ended
// it. No test expects -1, so either case fails the status check.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Standard output comes back through the pipe. popen reads only one stream, so standard error goes
// to a file in `dir` and is read afterwards. The shell parses `args`, so callers put their own
// quotes around paths.
ToolRun run_tool(const std::string& args, const fs::path& dir) {
  const fs::path err = dir / "stderr.txt";
  ToolRun r;
  const std::string cmd = kTool + " " + args + " 2>'" + err.string() + "'";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.out += buf;
    // pclose waits for the tool to end, so stderr.txt is complete before it is read below.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::ifstream e(err);
  r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  return r;
}

struct Seg {
  std::int64_t start_ms;
  std::int64_t samples;
};

// Expects each line to be one JSON object with exactly the two keys. A missing key or a line that
// is not JSON throws, which fails the test that called this.
std::vector<Seg> parse_lines(const std::string& out) {
  std::vector<Seg> segs;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    Json j = Json::parse(line);
    EXPECT_EQ(j.size(), 2u) << line;
    segs.push_back({j.at("startMs").get<std::int64_t>(), j.at("samples").get<std::int64_t>()});
  }
  return segs;
}

class SegmentsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a tool that was not built is
    // reported once, by its path.
    ASSERT_TRUE(fs::exists(kTool)) << kTool;
    // The process id keeps test programs running at the same time out of each other's files. Tests
    // within one process run in turn, and TearDown empties the place between them.
    dir_ = fs::temp_directory_path() / ("kiv-segments-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Speaks `text` and pads it with silence; skips when the tools are missing.
  fs::path speech(const std::string& name, const std::string& text, double before, double after) {
    // GTEST_SKIP returns from the function it stands in and so cannot be used in one that returns
    // a path. The empty path passes the news on, and each caller has to test for it before using
    // the file.
    if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0) return {};
    const fs::path raw = dir_ / (name + "-raw.wav");
    const fs::path out = dir_ / (name + ".wav");
    EXPECT_EQ(std::system(("espeak-ng -w '" + raw.string() + "' '" + text + "'").c_str()), 0);
    // `pad` takes seconds of silence to add before and after the speech. The raw and padded files
    // have different names because sox reads one while it writes the other.
    EXPECT_EQ(std::system(("sox '" + raw.string() + "' '" + out.string() + "' pad " + std::to_string(before) + " " +
                           std::to_string(after))
                              .c_str()),
              0);
    return out;
  }

  // First and last moment (ms) of the file louder than -40 dBFS, measured at 16 kHz.
  static std::pair<double, double> words(const fs::path& file) {
    auto wav = read_wav(file);
    EXPECT_TRUE(wav) << wav.error;
    const auto mono = wav.audio->to_16k_mono();
    // `first` starts past the end so that the first loud sample lowers it. A file with nothing
    // loud in it would give a first moment later than its last.
    std::size_t first = mono.size(), last = 0;
    // An amplitude of 0.01 is the -40 dBFS limit, as 20 * log10(0.01) = -40.
    for (std::size_t i = 0; i < mono.size(); ++i)
      if (std::fabs(mono[i]) > 0.01f) {
        first = std::min(first, i);
        last = i;
      }
    // At 16 kHz there are 16 samples to the millisecond, so index 16,000 becomes 1,000 ms.
    return {first / 16.0, last / 16.0};
  }

  fs::path dir_;
};

TEST_F(SegmentsTool, ASentenceFollowedBySilenceIsOneSegmentStartingJustBeforeTheFirstWord) {
  for (const char* side : {"them", "you"}) {
    // Without a lead-in the speech starts almost at once, so there is little audio before it. The
    // longer ones show that the start follows the words and is not fixed at zero.
    for (double before : {0.0, 0.7, 2.3}) {
      const fs::path f = speech("one", "Good morning, I am calling about the invoice from last week.", before, 3.0);
      if (f.empty()) GTEST_SKIP() << "espeak-ng or sox is not installed";
      const auto [first_word, last_word] = words(f);
      ToolRun r = run_tool(std::string("segments --side ") + side + " '" + f.string() + "'", dir_);
      ASSERT_EQ(r.status, 0) << r.err;
      auto segs = parse_lines(r.out);
      ASSERT_EQ(segs.size(), 1u) << side << " " << before << "\n" << r.out;
      const double start = static_cast<double>(segs[0].start_ms);
      EXPECT_LE(start, first_word) << side << " " << before;
      // The start may come up to 400 ms early, so that the first sound is not clipped, but not
      // late. With the first word at 2,350 ms, anything from 1,950 to 2,350 passes.
      EXPECT_GE(start, first_word - 400.0) << side << " " << before;
      // It ends no more than 300 ms (and a frame) after the last word.
      const double end = start + static_cast<double>(segs[0].samples) / 16.0;
      EXPECT_GE(end, last_word) << side << " " << before;
      EXPECT_LE(end, last_word + 300.0 + 40.0) << side << " " << before;
    }
  }
}

TEST_F(SegmentsTool, TwoSentencesApartAreTwoSegmentsInOrder) {
  const fs::path a = speech("a", "Hello there.", 0.5, 2.0);
  if (a.empty()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const fs::path b = speech("b", "The contract renews in March.", 0.0, 2.0);
  const fs::path both = dir_ / "both.wav";
  // Given several inputs, sox joins them end to end. The two seconds of padding after the first
  // sentence are what separates the segments.
  ASSERT_EQ(std::system(("sox '" + a.string() + "' '" + b.string() + "' '" + both.string() + "'").c_str()), 0);
  // Here the file comes before the option, while the other tests put the option first; both orders
  // have to work.
  ToolRun r = run_tool("segments '" + both.string() + "' --side them", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  auto segs = parse_lines(r.out);
  ASSERT_EQ(segs.size(), 2u) << r.out;
  // The first segment must end before the second starts, which checks both their order and that
  // they do not overlap.
  EXPECT_LT(segs[0].start_ms + segs[0].samples / 16, segs[1].start_ms);
  // The exact line format of the protocol.
  EXPECT_EQ(r.out.rfind("{\"startMs\": ", 0), 0u) << r.out;
}

TEST_F(SegmentsTool, SpeechRunningToTheEndOfTheFileIsFlushed) {
  // No silence is added after the words, so the segment has to be given out when the input ends
  // and cannot wait for a pause.
  const fs::path f = speech("cut", "This sentence is cut off at the end of the file", 0.5, 0.0);
  if (f.empty()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  ToolRun r = run_tool("segments --side you '" + f.string() + "'", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_lines(r.out).size(), 1u) << r.out;
}

// A small compressed file of a quarter of an hour of stereo silence at 48 kHz decodes to 345 MB
// of samples. Run under an address-space limit far below that, the tools still finish: the audio
// is decoded block by block, and the model is looked at before any audio.
TEST_F(SegmentsTool, ALongSilentRecordingIsReadInBoundedMemory) {
  if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null && command -v prlimit >/dev/null") != 0)
    GTEST_SKIP() << "needs espeak-ng, sox and prlimit";
  const fs::path spoken = speech("tail", "and that is all", 0.2, 1.0);
  const fs::path silence = dir_ / "silence.flac", tail = dir_ / "tail48.wav", bomb = dir_ / "bomb.flac";
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 '" + silence.string() + "' trim 0 900").c_str()), 0);
  // sox joins only files of equal rate and channel count, so the speech is first brought to the 48
  // kHz stereo of the silence.
  ASSERT_EQ(std::system(("sox '" + spoken.string() + "' -r 48000 -c 2 '" + tail.string() + "'").c_str()), 0);
  ASSERT_EQ(std::system(("sox '" + silence.string() + "' '" + tail.string() + "' '" + bomb.string() + "'").c_str()), 0);
  // Guards the test's own premise: the silence must really have been compressed, to under 1 MiB.
  ASSERT_LT(fs::file_size(bomb), 1u << 20);
  // The limit is 128 MiB, or 134,217,728 bytes, of address space. It has to stand in front of the
  // tool's name, which run_tool has no room for, so the loop below repeats the steps of run_tool.
  const std::string limit = "prlimit --as=" + std::to_string(128u << 20) + " ";
  struct Case {
    std::string args;
    int status;
    const char* says;  // on stderr
  } cases[] = {
      {"segments --side them '" + bomb.string() + "'", 0, ""},
      {"transcribe --model '" + (dir_ / "no-model.bin").string() + "' '" + bomb.string() + "'", 1, "no-model.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path err = dir_ / "stderr.txt";
    ToolRun r;
    if (FILE* p = popen((limit + kTool + " " + c.args + " 2>'" + err.string() + "'").c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) r.out += buf;
      const int st = pclose(p);
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::ifstream e(err);
    r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Only the first case prints segments. The second must stop at the missing model and name it.
    if (c.status != 0) continue;
    // The words after the silence were reached: one segment, just before them, a quarter of an
    // hour in.
    const auto segs = parse_lines(r.out);
    ASSERT_EQ(segs.size(), 1u) << r.out;
    // The speech begins at about 900,200 ms: 900 s of silence and 0.2 s of padding. The bounds
    // leave room for an early start and for the voice's own lead-in.
    EXPECT_GT(segs[0].start_ms, 899000);
    EXPECT_LT(segs[0].start_ms, 900500);
  }
}

// Wrong usage and unreadable input share exit code 2, unlike the missing model above, which gives
// 1.
TEST_F(SegmentsTool, BadArgumentsAndUnreadableFilesExitWith2) {
  { std::ofstream(dir_ / "text.wav") << "this is not audio"; }
  {
    // 1 Hz, 8,000 samples: up-sampled to 16 kHz it would have become 128 million.
    std::string b = "RIFF----WAVEfmt ";
    // WAV numbers are little-endian, so the lowest byte goes first: u32(16) appends 10 00 00 00 in
    // hex.
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 255); };
    auto u16 = [&](std::uint16_t v) { b += char(v & 255); b += char(v >> 8); };
    // The format chunk in order: its size of 16, PCM, one channel, 1 sample a second, 2 bytes a
    // second, 2 bytes a frame, 16 bits a sample. The header is consistent, so only the rate gives
    // a reason to refuse it.
    u32(16); u16(1); u16(1); u32(1); u32(2); u16(2); u16(16);
    b += "data";
    u32(16000);
    b += std::string(16000, '\1');
    std::ofstream(dir_ / "1hz.wav", std::ios::binary) << b;
  }
  const std::string text = (dir_ / "text.wav").string();
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"segments", "--side is required"},
      {"segments '" + text + "'", "--side is required"},
      {"segments --side them", "no audio file"},
      {"segments --side", "needs a value"},
      {"segments --side both '" + text + "'", "unknown side"},
      {"segments --side them --fast '" + text + "'", "unknown option"},
      {"segments --side them a.wav b.wav", "only one audio file"},
      {"segments --side them '" + (dir_ / "missing.wav").string() + "'", "missing.wav"},
#if KIV_WITH_SNDFILE
      {"segments --side them '" + text + "'", "not an audio file"},
#else
      {"segments --side them '" + text + "'", "not a WAV file"},
#endif
      {"segments --side them '" + (dir_ / "1hz.wav").string() + "'", "unsupported sample rate 1 Hz"},
      {"segments --side them '" + dir_.string() + "'", "directory"},
  };
  for (const auto& c : cases) {
    ToolRun r = run_tool(c.args, dir_);
    EXPECT_EQ(r.status, 2) << c.args;
    // Nothing may reach standard output on failure, since its readers take each line there for a
    // segment.
    EXPECT_TRUE(r.out.empty()) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
  }
}

}  // namespace
}  // namespace kiv::notetaker
