// First-run handling of remote mode: which address the first launch opens, and the marker.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/first_run.h"

using namespace kiv::shell;
namespace fs = std::filesystem;

namespace {

NavigationPolicy remote() { return NavigationPolicy("kiv", std::string("https://app.kivora.com/home"), HostLists::compiled_in()); }

TEST(FirstRun, TheWelcomeAddressIsRebuiltOrRefused) {
  auto p = remote();
  auto section = [](const std::string& url) { return nlohmann::json({{"firstRun", url}}).dump(); };
  struct Case {
    std::string section;
    std::optional<std::string> url;
  } cases[] = {
      {section("https://app.kivora.com/welcome"), "https://app.kivora.com/welcome?utm_medium=windows"},
      {section("https://app.kivora.com/welcome?utm_source=x&utm_medium=web&a=1#top"),
       "https://app.kivora.com/welcome?utm_source=x&a=1&utm_medium=windows#top"},
      {section("https://app.kivora.com/welcome?utm_medium=a&utm%5Fmedium=b&utm_medium"),
       "https://app.kivora.com/welcome?utm_medium=windows"},
      {section("https://www.kivora.com/start?"), "https://www.kivora.com/start?utm_medium=windows"},
      {section("https://evil.example/welcome"), std::nullopt},
      {section("http://app.kivora.com/welcome"), std::nullopt},
      {section("data:text/html,hi"), std::nullopt},
      {section("not a url"), std::nullopt},
      {R"({"firstRun": 7})", std::nullopt},
      {R"({"other": "https://app.kivora.com/"})", std::nullopt},
      {"[", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(first_run_url(c.section, p), c.url) << c.section;
}

TEST(FirstRun, OnlyAFirstRunOpensTheWelcomeAndTheMarkerIsWrittenOnce) {
  char tmpl[] = "/tmp/kiv-first-run-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path folder = dir / "com.kivora.desk", state = folder / ".window-state.json";
  std::string section = R"({"firstRun": "https://app.kivora.com/welcome"})";
  const std::string home = "https://app.kivora.com/home";
  auto p = remote();
  // First run: the folder is made, the welcome opens, the marker says "1".
  EXPECT_EQ(first_run_start(folder, state, home, section, p), "https://app.kivora.com/welcome?utm_medium=windows");
  std::ifstream marker(folder / ".first-run-done");
  std::string text((std::istreambuf_iterator<char>(marker)), {});
  EXPECT_EQ(text, "1");
  // Later runs open home.
  EXPECT_EQ(first_run_start(folder, state, home, section, p), home);
  // A user with a saved window but no marker (an older version) is not new: home, and the marker.
  fs::remove(folder / ".first-run-done");
  std::ofstream(state) << "{}";
  EXPECT_EQ(first_run_start(folder, state, home, section, p), home);
  EXPECT_TRUE(fs::exists(folder / ".first-run-done"));
  // A folder that cannot be written: the start goes on.
  fs::path blocked = dir / "file-not-folder";
  std::ofstream(blocked) << "x";
  EXPECT_EQ(first_run_start(blocked / "sub", blocked / "sub/.window-state.json", home, section, p),
            "https://app.kivora.com/welcome?utm_medium=windows");
  fs::remove_all(dir);
}

}  // namespace
