// kiv-speech command line: the JSON of a transcription and the failure exits.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "support.h"

using namespace speech_test;

namespace {

// A status of -1 means the command didn't start or didn't exit normally, so it can't be mistaken
// for an exit code.
struct CliRun {
  int status = -1;
  std::string out;
};

CliRun run_cli(const std::string& args, const std::string& prefix = "") {
  const std::string cmd = prefix + std::string(KIV_BINARY_DIR) + "/tools/speech_cli/kiv-speech " + args + " 2>&1";
  CliRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace

TEST(SpeechCli, TranscribePrintsTokensTextAndNoSpeechProbability) {
  const std::string wav = ref_dir() + "/audio/short_0p3s.wav";
  const CliRun r = run_cli("transcribe --model " + model_path("f16") + " " + wav + " --threads 2");
  ASSERT_EQ(r.status, 0) << r.out;
  // parse throws on text around the JSON, so a successful run must print nothing else on either
  // stream.
  const auto got = nlohmann::json::parse(r.out);
  const auto ref = read_json(ref_dir() + "/ref/f16/short_0p3s.json")["full"]["segments"][0];
  EXPECT_EQ(got["tokens"], ref["tokens"]);
  EXPECT_EQ(got["text_hex"], ref["text_hex"]);
  // 16100 / 320 rounded up is 51, and 51 + 64 = 115.
  EXPECT_EQ(got["audio_ctx"], 115);  // padded to 16100 samples first
  EXPECT_LT(got["no_speech_prob"].get<double>(), 1e-10);
}

TEST(SpeechCli, FailuresExitNonZeroWithTheReason) {
  struct Case { std::string args; int status; const char* text; };
  const std::string wav = ref_dir() + "/audio/short_0p3s.wav";
  // Status 2 marks a wrong command line and 1 a failed task. The quantize case names inputs a and
  // b, yet must report the type.
  const Case cases[] = {
      {"transcribe --model /nonexistent/model.bin " + wav, 1, "can't load the speech model: cannot open model file"},
      {"transcribe --model " + model_path("f16") + " /nonexistent.wav", 1, "cannot open"},
      {"transcribe " + wav, 2, "usage"},
      {"quantize a b q4_0", 1, "unknown quantization type"},
      {"", 2, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

// Three hours of silence in a small FLAC file decodes to 690 MB of samples: under an address-space
// limit far below that, kiv-speech reports the missing model before reading any audio, and with a
// model refuses the recording as too long before decoding it.
TEST(SpeechCli, ALongRecordingIsRefusedInBoundedMemory) {
  if (std::system("command -v sox >/dev/null && command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "needs sox and prlimit";
  char tmpl[] = "/tmp/kiv-speech-cli-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string bomb = dir + "/bomb.flac";
  ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 '" + bomb + "' trim 0 10800").c_str()), 0);
  struct Case { std::string args; const char* text; };
  const Case cases[] = {
      {"transcribe --model /nonexistent/model.bin " + bomb, "can't load the speech model"},
      {"transcribe --model " + model_path("f16") + " " + bomb, "too long (over 1 hour)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun r = run_cli(c.args, "prlimit --as=" + std::to_string(512u << 20) + " ");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}
