// kiv-notetaker killed with SIGKILL at random moments of a running, journaled session, while the
// page's side keeps writing and acknowledging segments. A fresh process must then list every final
// line that was emitted and every segment whose write was confirmed before the kill, and no
// journal file may be torn.
//
// Seeded and repeatable: KIV_CRASH_SEED (default 16) and KIV_CRASH_TRIALS (default 4) choose the
// kill moments; run many more by hand, e.g. KIV_CRASH_TRIALS=50.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/interactive.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using kiv::test::TempDir;

const std::string kTool = KIV_BINARY_DIR "/tools/notetaker_cli/kiv-notetaker";
const fs::path kModel = KIV_BINARY_DIR "/speech-models/q8_0.bin";

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

// Every JSON file of the journal parses, and every line file holds only whole records.
void expect_no_torn_file(const fs::path& root) {
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name.front() == '.') continue;  // a temporary file the kill left behind never replaced anything
    const std::string text = kiv::test::read_file(e.path());
    if (name.size() > 6 && name.substr(name.size() - 6) == ".jsonl") {
      if (text.empty()) continue;
      EXPECT_EQ(text.back(), '\n') << e.path() << " ends in half a record";
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);)
        EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << e.path() << ": " << line;
    } else {
      Json j = Json::parse(text, nullptr, false);
      EXPECT_TRUE(j.is_object()) << e.path() << ": " << text;
    }
  }
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kModel)) GTEST_SKIP() << "no speech test model at " << kModel;
    if (sh("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
      GTEST_SKIP() << "espeak-ng and sox are needed";
    auto say = [&](const std::string& name, const std::string& words) {
      const fs::path raw = audio / (name + "-raw.wav"), out = audio / (name + ".wav");
      EXPECT_EQ(sh("espeak-ng -w '" + raw.string() + "' '" + words + "'"), 0);
      // Sentences with pauses between them, so segments close and finals keep coming.
      EXPECT_EQ(sh("sox '" + raw.string() + "' '" + out.string() + "' pad 0.3 1.5 repeat 3"), 0);
      return out;
    };
    them = say("them", "I have a pension and a Roth IRA with Nationwide.");
    you = say("you", "Tell me about the surrender charge.");
  }

  // One trial: a session killed `kill_after` after it started listening.
  std::size_t total_finals = 0;

  void trial(std::uint32_t seed, std::chrono::milliseconds kill_after) {
    TempDir home;
    fs::create_directories(home / "models");
    fs::create_symlink(kModel, home / "models/m.bin");
    const std::string digest(64, 'a');
    kiv::test::write_file(home / "models/m.bin.sha256", digest);
    Json row{{"name", "base.en-q8_0"}, {"file", "m.bin"}, {"size", fs::file_size(kModel)},
             {"url", "http://127.0.0.1:9/m.bin"}, {"sha256", digest}};
    kiv::test::write_file(home / "catalog.json", Json::array({row}).dump());

    kiv::test::Interactive t({kTool, "--home", home.path().string(), "--catalog", (home / "catalog.json").string(),
                              "--capture", "file:" + them.string() + "," + you.string()});
    ASSERT_TRUE(t.started());
    std::mt19937 rng(seed);
    // Requests whose replies are still to come, in order: (op, seq).
    std::deque<std::pair<std::string, std::int64_t>> waiting;
    std::set<std::int64_t> confirmed_unacked, confirmed_acked;
    std::map<std::string, Json> finals;  // "side-id" -> the final line emitted
    bool listening = false;
    auto handle = [&](const Json& j) {
      if (j.contains("reply")) {
        ASSERT_FALSE(waiting.empty()) << j;
        auto [op, seq] = waiting.front();
        waiting.pop_front();
        if (j["reply"].value("ok", false)) {
          if (op == "journalSegment") confirmed_unacked.insert(seq), confirmed_acked.erase(seq);
          if (op == "journalAck" && confirmed_unacked.erase(seq)) confirmed_acked.insert(seq);
        }
        return;
      }
      const Json& e = j["event"];
      if (e["type"] == "state" && e["state"] == "listening") listening = true;
      if (e["type"] == "line" && e["final"] == true)
        finals[e["side"].get<std::string>() + "-" + std::to_string(e["id"].get<long>())] = e;
    };
    auto send = [&](const Json& req, std::int64_t seq = 0) {
      waiting.emplace_back(req["op"], seq);
      ASSERT_TRUE(t.send(req.dump()));
    };
    auto pump = [&](std::chrono::milliseconds limit) {
      auto deadline = std::chrono::steady_clock::now() + limit;
      while (std::chrono::steady_clock::now() < deadline) {
        auto line = t.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!line) return;
        handle(Json::parse(*line));
      }
    };

    send(Json{{"op", "journalOpen"}, {"sessionId", "crash call"}, {"meta", {{"seed", seed}}}});
    send(Json{{"op", "start"}});
    for (int i = 0; i < 300 && !listening; ++i) pump(100ms);
    ASSERT_TRUE(listening) << "the session did not start";

    // The page's side: a segment every 50 to 250 ms, some acknowledged, until the kill.
    const auto kill_at = std::chrono::steady_clock::now() + kill_after;
    std::int64_t seq = 0;
    while (std::chrono::steady_clock::now() < kill_at) {
      ++seq;
      send(Json{{"op", "journalSegment"}, {"sessionId", "crash call"}, {"seq", seq},
                {"text", "segment " + std::to_string(seq)}, {"atMs", seq * 100}},
           seq);
      if (seq > 2 && rng() % 3 == 0) {
        const std::int64_t a = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(seq - 1));
        send(Json{{"op", "journalAck"}, {"sessionId", "crash call"}, {"seq", a}}, a);
      }
      pump(std::chrono::milliseconds(50 + rng() % 200));
    }
    t.kill_now();
    pump(300ms);  // whatever it wrote before it died still counts as seen

    auto r = kiv::test::run_process({kTool, "--home", home.path().string()}, "{\"op\":\"journals\"}\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json journals = Json::parse(r.out.substr(0, r.out.find('\n')))["reply"]["journals"];
    ASSERT_EQ(journals.size(), 1u) << r.out;
    const Json& j = journals[0];
    EXPECT_EQ(j["sessionId"], "crash call");
    EXPECT_EQ(j["meta"]["seed"], seed);

    std::map<std::string, Json> listed;
    for (const auto& l : j["lines"]) listed[l["side"].get<std::string>() + "-" + std::to_string(l["id"].get<long>())] = l;
    for (const auto& [key, e] : finals) {
      ASSERT_TRUE(listed.count(key)) << "final line " << e << " emitted before the kill is not listed";
      EXPECT_EQ(listed[key]["text"], e["text"]) << key;
      EXPECT_EQ(listed[key]["atMs"], e["atMs"]) << key;
    }
    std::set<std::int64_t> unacked;
    for (const auto& s : j["unacked"]) {
      unacked.insert(s["seq"].get<std::int64_t>());
      EXPECT_EQ(s["text"], "segment " + std::to_string(s["seq"].get<long>()));
    }
    for (auto s : confirmed_unacked) EXPECT_TRUE(unacked.count(s)) << "confirmed segment " << s << " is not listed";
    for (auto s : confirmed_acked) EXPECT_FALSE(unacked.count(s)) << "acknowledged segment " << s << " is listed";
    expect_no_torn_file(home / "Notetaker");
    total_finals += finals.size();
    std::printf("  seed %u: killed after %lld ms, %zu finals, %zu segments confirmed\n", seed,
                static_cast<long long>(kill_after.count()), finals.size(), confirmed_unacked.size() + confirmed_acked.size());
  }

  TempDir audio;
  fs::path them, you;
};

TEST_F(CrashTest, NothingConfirmedIsLostWhenTheProcessIsKilled) {
  const auto seed = static_cast<std::uint32_t>(env_number("KIV_CRASH_SEED", 16));
  const long trials = env_number("KIV_CRASH_TRIALS", 4);
  std::mt19937 rng(seed);
  for (long i = 0; i < trials; ++i) {
    const std::uint32_t trial_seed = rng();
    const auto kill_after = std::chrono::milliseconds(3000 + rng() % 11000);
    SCOPED_TRACE("trial " + std::to_string(i) + ", seed " + std::to_string(trial_seed));
    trial(trial_seed, kill_after);
    if (HasFatalFailure()) return;
  }
  // Otherwise the check of the lines would have held vacuously.
  EXPECT_GT(total_finals, 0u) << "no final line came before any of the kills";
}

}  // namespace
