// kiv-desk's own flags: the test-only ones take effect only with the test control channel, so a
// launch link or a stray argument can never swap the engine's capture or model catalogue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/desk.h"

namespace {

kiv::shell::DeskOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kiv-desk");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return kiv::shell::parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(DeskOptions, TestEngineFlagsNeedTheControlChannel) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string capture, catalog;
    std::vector<std::string> rest;
  };
  const std::vector<Case> cases = {
      {"with the control channel", {"--test-control=/tmp/s", "--test-capture=file:a.wav,b.wav", "--test-catalog=c.json"},
       "file:a.wav,b.wav", "c.json", {"kiv-desk"}},
      {"without it the flags do nothing", {"--test-capture=file:a.wav,b.wav", "--test-catalog=c.json"}, "", "", {"kiv-desk"}},
      {"a link stays a launch argument", {"--test-control=/tmp/s", "kiv://open?client_id=x"}, "", "",
       {"kiv-desk", "kiv://open?client_id=x"}},
  };
  for (const auto& c : cases) {
    auto o = parse(c.args);
    EXPECT_EQ(o.test_capture, c.capture) << c.name;
    EXPECT_EQ(o.test_catalog, c.catalog) << c.name;
    EXPECT_EQ(o.argv, c.rest) << c.name;
  }
}

}  // namespace
