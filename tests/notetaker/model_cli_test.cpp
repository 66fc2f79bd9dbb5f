// End to end: the real kiv-notetaker, pointed with --catalog at the real kiv-standin, downloads a
// model, survives the server being killed half-way and restarted, resumes, and ends "ready" with a
// side file holding the right digest; the catch-up model follows without a word.
#include <gtest/gtest.h>

#include "tests/notetaker/model_test_support.h"

namespace kiv::notetaker {
namespace {

using namespace kiv::notetaker::testing;

constexpr std::uint64_t kMain = 4'000'000, kTiny = 200'000;

// Reads lines until `done` accepts one; gathers every event seen on the way.
std::optional<Json> read_until(Child& cli, std::vector<Json>& events, std::chrono::seconds limit,
                               const std::function<bool(const Json&)>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto line = cli.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    Json j = Json::parse(*line);
    if (j.contains("event")) events.push_back(j["event"]);
    if (done(j)) return j;
  }
  return std::nullopt;
}

bool wait_for(const std::function<bool()>& cond, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(ModelCli, DownloadResumesAfterTheServerIsStoppedHalfWay) {
  TempDir tmp;
  const fs::path srv = tmp.path() / "srv", home = tmp.path() / "home";
  const std::string main_sha = write_random_file(srv / "models" / "main.bin", kMain, 11);
  const std::string tiny_sha = write_random_file(srv / "models" / "tiny.bin", kTiny, 12);
  // About four seconds for the whole model, so the kill lands in the middle.
  auto server =
      std::make_unique<Standin>(srv, std::map<std::string, std::string>{{"model_rate", "1000000"}});
  const int port = server->port();

  const fs::path catalog = tmp.path() / "catalog.json";
  std::ofstream(catalog) << Json::array({
      {{"name", "base.en-q8_0"},
       {"file", "main.bin"},
       {"size", kMain},
       {"url", server->model_url("main.bin")},
       {"sha256", main_sha}},
      {{"name", "tiny.en-q5_1"},
       {"file", "tiny.bin"},
       {"size", kTiny},
       {"url", server->model_url("tiny.bin")},
       {"sha256", tiny_sha}},
  });

  Child cli({binary("tools/notetaker_cli/kiv-notetaker").string(), "--home", home.string(),
             "--catalog", catalog.string(), "--capture", "silence"},
            true);
  std::vector<Json> events;
  auto is_reply = [](const Json& j) { return j.contains("reply"); };

  cli.write_line(R"({"op":"modelFetch"})");
  auto reply = read_until(cli, events, 10s, is_reply);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["reply"], (Json{{"ok", true}, {"state", "downloading"}}));

  const fs::path part = home / "models" / "main.bin.part";
  ASSERT_TRUE(wait_for([&] { return fs::exists(part) && fs::file_size(part) >= 1'000'000; }, 30s));
  server->kill_now();
  const auto kept_at_kill = fs::file_size(part);
  ASSERT_LT(kept_at_kill, kMain);
  server = std::make_unique<Standin>(srv, std::map<std::string, std::string>{}, port);

  auto ended = read_until(cli, events, 60s, [](const Json& j) {
    return j.contains("event") && j["event"]["model"] == "base.en-q8_0" &&
           (j["event"]["state"] == "ready" || j["event"]["state"] == "failed");
  });
  ASSERT_TRUE(ended) << "no ready event";
  ASSERT_EQ((*ended)["event"]["state"], "ready") << ended->dump();

  const fs::path model = home / "models" / "main.bin";
  EXPECT_EQ(read_text(fs::path(model.string() + ".sha256")), main_sha);
  EXPECT_EQ(sha256_of_file(model), main_sha);
  EXPECT_FALSE(fs::exists(part));

  // The restarted server was asked for the rest only, from where the partial file ended.
  std::optional<std::uint64_t> resumed_from;
  for (const auto& r : server->requests())
    if (r["file"] == "main.bin" && r["status"] == 206)
      resumed_from = std::stoull(r["range"].get<std::string>().substr(6));
  ASSERT_TRUE(resumed_from) << "no resumed request";
  EXPECT_GE(*resumed_from, kept_at_kill);
  EXPECT_LT(*resumed_from, kMain);
  bool reported_resume = false;
  for (const auto& e : events)
    if (e["state"] == "downloading" && e["bytes"] == *resumed_from) reported_resume = true;
  EXPECT_TRUE(reported_resume);
  for (const auto& e : events) EXPECT_NE(e["state"], "failed") << e.dump();

  cli.write_line(R"({"op":"model"})");
  reply = read_until(cli, events, 10s, is_reply);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["reply"]["model"]["state"], "ready");

  // The catch-up model follows the successful fetch, without events.
  const fs::path tiny_side = home / "models" / "tiny.bin.sha256";
  ASSERT_TRUE(
      wait_for([&] { return fs::exists(tiny_side) && read_text(tiny_side) == tiny_sha; }, 30s));
  cli.close_stdin();
  std::vector<Json> rest;
  read_until(cli, rest, 10s, [](const Json&) { return false; });
  events.insert(events.end(), rest.begin(), rest.end());
  for (const auto& e : events) EXPECT_NE(e["model"], "tiny.en-q5_1") << e.dump();
  EXPECT_EQ(cli.wait_exit(10s), 0);
}

}  // namespace
}  // namespace kiv::notetaker
