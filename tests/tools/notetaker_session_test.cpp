// Whole note-taker sessions through the real kiv-notetaker: the speech recogniser on the generated
// reference model, captures from WAV files and from the private PulseAudio server.
#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/interactive.h"
#include "tests/support/test_util.h"

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using kiv::test::Interactive;
using kiv::test::TempDir;

const std::string kTool = KIV_BINARY_DIR "/tools/notetaker_cli/kiv-notetaker";
const fs::path kModel = KIV_BINARY_DIR "/speech-models/q8_0.bin";
const std::string kFixtureTool = KIV_BINARY_DIR "/tools/echo_fixture/kiv-echo-fixture";

// std::system gives a wait status, not a plain exit code, so callers only compare it with 0.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests can count on the model
    // and both programs.
    if (!fs::exists(kModel)) GTEST_SKIP() << "no speech test model at " << kModel;
    if (sh("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
      GTEST_SKIP() << "espeak-ng and sox are needed";
    // The generated model stands in for the catalogue's default; the store finds it ready.
    fs::create_directories(home / "models");
    // A link saves copying the model, and removing the temporary folder deletes the link, not the
    // model it points to.
    fs::create_symlink(kModel, home / "models/m.bin");
    // The digest is made up and only has to be the same beside the model and in the catalog row;
    // the size is the model's real one.
    const std::string digest(64, 'a');
    kiv::test::write_file(home / "models/m.bin.sha256", digest);
    Json row{{"name", "base.en-q8_0"}, {"file", "m.bin"}, {"size", fs::file_size(kModel)},
             {"url", "http://127.0.0.1:9/m.bin"}, {"sha256", digest}};
    kiv::test::write_file(home / "catalog.json", Json::array({row}).dump());
  }

  // A spoken sentence with silence before and after, as a WAV file.
  fs::path speech(const std::string& name, const std::string& words, double before, double after) {
    // Both the path and the words go to the shell inside single quotes, so neither may contain an
    // apostrophe.
    fs::path raw = home / (name + "-raw.wav"), out = home / (name + ".wav");
    EXPECT_EQ(sh("espeak-ng -w '" + raw.string() + "' '" + words + "'"), 0);
    // The two numbers after pad are the seconds of silence added at the start and at the end.
    EXPECT_EQ(sh("sox '" + raw.string() + "' '" + out.string() + "' pad " + std::to_string(before) + " " +
                 std::to_string(after)),
              0);
    return out;
  }

  std::unique_ptr<Interactive> tool(const std::string& capture) {
    return std::make_unique<Interactive>(std::vector<std::string>{
        kTool, "--home", home.path().string(), "--catalog", (home / "catalog.json").string(), "--capture", capture});
  }

  // Reads output until `done` holds for a line, or the time runs out; keeps every line read.
  bool read_until(Interactive& t, const std::function<bool(const Json&)>& done, std::chrono::seconds limit) {
    // The deadline is set once, so a steady stream of other lines cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = t.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) return false;
      Json j = Json::parse(*line);
      // The line is stored before done is asked. Conditions can therefore search seen, and after a
      // success seen.back() is the line that met the condition.
      seen.push_back(j);
      if (done(j)) return true;
    }
    return false;
  }
  // Looks through everything read so far, since the final line of one side may come long before
  // that of the other.
  bool final_line_of(const std::string& side) {
    for (const auto& j : seen)
      if (j.contains("event") && j["event"]["type"] == "line" && j["event"]["side"] == side &&
          j["event"]["final"] == true)
        return true;
    return false;
  }
  // A reply does not say which request it answers. The tests go by order, and count on the reply
  // to start having been read before they send stop and wait for the next one.
  static bool is_reply(const Json& j) { return j.contains("reply"); }

  TempDir home;
  std::vector<Json> seen;
};

TEST_F(SessionTest, TwoRecordingsGiveLinesForBothSidesAndTheJournalKeepsThem) {
  auto them = speech("them", "Hello, this is Maria. I have a pension from my old job.", 0.5, 3.0);
  // The answer begins 4.5 s into its recording, so the other side speaks first. The 3 s of silence
  // at the end let the last segment close.
  auto you = speech("you", "Great, tell me more about it.", 4.5, 3.0);
  auto t = tool("file:" + them.string() + "," + you.string());
  ASSERT_TRUE(t->started());

  ASSERT_TRUE(t->send(R"({"op":"journalOpen","sessionId":"e2e call","meta":{"client":"Maria"}})"));
  ASSERT_TRUE(read_until(*t, is_reply, 10s));
  ASSERT_TRUE(t->send(R"({"op":"start"})"));
  // Line events have no state, so value() supplies an empty string for them.
  ASSERT_TRUE(read_until(*t, [](const Json& j) { return j.contains("event") && j["event"].value("state", "") == "listening"; }, 30s));
  ASSERT_TRUE(read_until(*t, [&](const Json&) { return final_line_of("them") && final_line_of("you"); }, 90s));

  ASSERT_TRUE(t->send(R"({"op":"stop"})"));
  ASSERT_TRUE(read_until(*t, is_reply, 40s));
  // This must be a copy: later reads append to seen, which may move its elements, and the reply's
  // lines are needed again below.
  Json reply = seen.back()["reply"];
  ASSERT_EQ(reply["ok"], true);
  std::set<std::string> sides;
  for (const auto& l : reply["lines"]) {
    EXPECT_EQ(l["final"], true);
    EXPECT_FALSE(l["text"].get<std::string>().empty());
    sides.insert(l["side"]);
  }
  EXPECT_EQ(sides, (std::set<std::string>{"them", "you"}));

  ASSERT_TRUE(t->send(R"({"op":"journals"})"));
  ASSERT_TRUE(read_until(*t, is_reply, 10s));
  Json journals = seen.back()["reply"]["journals"];
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_EQ(journals[0]["sessionId"], "e2e call");
  std::size_t journaled_finals = 0;
  for (const auto& l : journals[0]["lines"]) journaled_finals += l["final"] == true;
  // The journal may hold more final lines than the reply to stop, but not fewer.
  EXPECT_GE(journaled_finals, reply["lines"].size());
  t->close_input();
  EXPECT_EQ(t->wait(20s), 0);
}

// Open speakers: the microphone recording holds the client's voice as the room returns it (from
// kiv-echo-fixture). With the canceller on by default, no "you" line starts where only the client
// talks, and the agent's sentences are still lines.
TEST_F(SessionTest, AnOpenSpeakerRecordingGivesNoYouLineMadeOfEcho) {
  if (!fs::exists(kFixtureTool)) GTEST_SKIP() << "this build has no echo canceller";
  auto far = speech("far", "I would like to know more about the fixed annuity.", 0.0, 0.0);
  auto near = speech("near", "Sure, let me explain how it works.", 0.0, 0.0);
  const fs::path dir = home / "fixture";
  ASSERT_EQ(sh(kFixtureTool + " --far '" + far.string() + "' --near '" + near.string() + "' --delay-ms 120 " +
               "--drift-ppm 100 --out '" + dir.string() + "'"),
            0);
  const Json truth = Json::parse(kiv::test::read_file(dir / "truth.json"));
  const auto end_ms = truth["stretches"].back()["endMs"].get<std::int64_t>();

  auto t = tool("file:" + (dir / "them.wav").string() + "," + (dir / "you.wav").string());
  ASSERT_TRUE(t->send(R"({"op":"start"})"));
  ASSERT_TRUE(read_until(*t, [](const Json& j) { return j.contains("event") && j["event"].value("state", "") == "listening"; }, 30s));
  std::this_thread::sleep_for(std::chrono::milliseconds(end_ms + 2500));
  ASSERT_TRUE(t->send(R"({"op":"stop"})"));
  ASSERT_TRUE(read_until(*t, is_reply, 60s));
  int you_lines = 0;
  for (const auto& l : seen.back()["reply"]["lines"]) {
    if (l["side"] != "you") continue;
    ++you_lines;
    const auto at = l["atMs"].get<std::int64_t>();
    for (const auto& s : truth["stretches"])
      if (s["kind"] == "far")
        EXPECT_FALSE(at >= s["startMs"].get<std::int64_t>() - 400 && at < s["endMs"].get<std::int64_t>() + 300)
            << "a \"you\" line made of echo at " << at << " ms";
  }
  // The near-only and the double-talk sentence.
  EXPECT_EQ(you_lines, 2);
  t->close_input();
  EXPECT_EQ(t->wait(20s), 0);
}

TEST_F(SessionTest, SoundPlayedOnThePcIsHeardOnTheThemSide) {
  if (!std::getenv("PULSE_SERVER") || sh("pactl info >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no PulseAudio server (run inside tools/dev/test-env.sh)";
  // Other tests switch the server's defaults; take turns with them.
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  // The lock file is shared by test processes using the same runtime directory; /tmp is the
  // fallback when none is set.
  int lock = ::open((std::string(rt ? rt : "/tmp") + "/kiv-pulse-tests.lock").c_str(), O_CREAT | O_RDWR, 0600);
  // Trying without blocking bounds the wait: 1200 tries 50 ms apart are about 60 s.
  for (int i = 0; i < 1200 && flock(lock, LOCK_EX | LOCK_NB) != 0; ++i) std::this_thread::sleep_for(50ms);

  auto them = speech("pc", "My Roth IRA is with Nationwide and I want to ask about annuities.", 0.2, 0.5);
  auto t = tool("pulse");
  ASSERT_TRUE(t->send(R"({"op":"journalOpen","sessionId":"pulse-call"})"));
  ASSERT_TRUE(read_until(*t, is_reply, 10s));
  ASSERT_TRUE(t->send(R"({"op":"start"})"));
  ASSERT_TRUE(read_until(*t, [](const Json& j) { return j.contains("event") && j["event"].value("state", "") == "listening"; }, 30s));
  // A new stream hears nothing for its first moments on this server.
  std::this_thread::sleep_for(3s);
  // paplay returns after the file has been played, so the 60 s below are for recognition alone.
  ASSERT_EQ(sh("paplay --device=spk '" + them.string() + "'"), 0);
  ASSERT_TRUE(read_until(*t, [&](const Json&) { return final_line_of("them"); }, 60s));
  ASSERT_TRUE(t->send(R"({"op":"stop"})"));
  ASSERT_TRUE(read_until(*t, is_reply, 40s));
  bool them_in_reply = false;
  for (const auto& l : seen.back()["reply"]["lines"]) them_in_reply |= l["side"] == "them";
  EXPECT_TRUE(them_in_reply);
  // The file is searched as plain text, which relies on records being written without spaces after
  // the colons.
  std::string journal = kiv::test::read_file(home / "Notetaker/pulse-call/lines.jsonl");
  EXPECT_NE(journal.find("\"side\":\"them\""), std::string::npos) << journal;
  t->close_input();
  EXPECT_EQ(t->wait(20s), 0);
  // Released only after the tool has exited, so the next test does not share the sound server with
  // it.
  flock(lock, LOCK_UN);
  ::close(lock);
}

// Open speakers on the sound server: what the PC plays reaches the microphone through a loopback
// with 120 ms of latency and its own resampling. With the canceller (the default) the client's
// words stay on the "them" side; with it off they come back as "you" lines, which shows the
// loopback really reaches the microphone.
TEST_F(SessionTest, OnTheSoundServerTheClientsVoiceHeardByTheMicrophoneStaysOnTheThemSide) {
  if (!std::getenv("PULSE_SERVER") || sh("pactl info >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no PulseAudio server (run inside tools/dev/test-env.sh)";
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  int lock = ::open((std::string(rt ? rt : "/tmp") + "/kiv-pulse-tests.lock").c_str(), O_CREAT | O_RDWR, 0600);
  for (int i = 0; i < 1200 && flock(lock, LOCK_EX | LOCK_NB) != 0; ++i) std::this_thread::sleep_for(50ms);
  struct Release {
    int fd;
    ~Release() {
      flock(fd, LOCK_UN);
      ::close(fd);
    }
  } release{lock};

  auto them = speech("pc", "My Roth IRA is with Nationwide and I want to ask about annuities.", 0.2, 0.5);
  const fs::path module = home / "loopback-module";
  ASSERT_EQ(sh("pactl load-module module-loopback source=spk.monitor sink=micfeed latency_msec=120 >'" +
               module.string() + "'"),
            0);
  // Unloaded however the test ends, so that no later test's microphone hears the speakers.
  struct Unload {
    fs::path module;
    ~Unload() { sh("pactl unload-module $(cat '" + module.string() + "')"); }
  } unload{module};
  for (const bool cancel : {true, false}) {
    seen.clear();
    auto t = tool("pulse");
    ASSERT_TRUE(t->send(cancel ? R"({"op":"start"})" : R"({"op":"start","echoCancel":false})"));
    ASSERT_TRUE(read_until(*t, [](const Json& j) { return j.contains("event") && j["event"].value("state", "") == "listening"; }, 30s));
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(sh("paplay --device=spk '" + them.string() + "'"), 0);
    ASSERT_TRUE(read_until(*t, [&](const Json&) { return final_line_of("them"); }, 60s));
    // The echo's segment, if any, has closed by now.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(t->send(R"({"op":"stop"})"));
    ASSERT_TRUE(read_until(*t, is_reply, 40s));
    int you_lines = 0;
    for (const auto& l : seen.back()["reply"]["lines"]) you_lines += l["side"] == "you";
    if (cancel)
      EXPECT_EQ(you_lines, 0) << seen.back().dump();
    else
      EXPECT_GT(you_lines, 0) << "the loopback did not reach the microphone";
    t->close_input();
    EXPECT_EQ(t->wait(20s), 0);
  }
}

}  // namespace
