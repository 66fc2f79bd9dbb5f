// The JSON-lines protocol of kiv-notetaker, driven through the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/test_util.h"
#include "tests/support/process.h"

namespace {
using Json = nlohmann::json;
using kiv::test::run_process;
using kiv::test::TempDir;

// Hands kiv-notetaker a complete script of requests through run_process, then checks the captured
// output, the exit status and, where it matters, the files left behind. A TempDir serves as the
// tool's home, so a second run in the same test sees what the first one stored. Because the input
// ends after the script, a run also shows that the tool finishes by itself at end of input.
const std::string kTool = KIV_BINARY_DIR "/tools/notetaker_cli/kiv-notetaker";

// Json::parse throws on an empty line or on stray text, so anything on standard output that is not
// a JSON value fails the calling test.
std::vector<Json> lines_of(const std::string& out) {
  std::vector<Json> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(Json::parse(l));
  return v;
}

TEST(NotetakerCli, AnswersEachRequestInOrderOnOneLine) {
  TempDir home;
  auto r = run_process({kTool, "--home", home.path().string()}, "{\"op\":\"journals\"}\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The exact text is compared to pin the framing, one object and one line feed; the JSON library
  // writes keys in sorted order, hence "journals" before "ok".
  EXPECT_EQ(r.out, "{\"reply\":{\"journals\":[],\"ok\":true}}\n");

  r = run_process({kTool, "--home", home.path().string()},
                  "{\"op\":\"journalOpen\",\"sessionId\":\"a\"}\nnot json\n\n{\"op\":\"perms\"}\n"
                  "{\"op\":\"journals\"}");  // the last line has no line feed
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto out = lines_of(r.out);
  // Five input lines give four replies: the blank line is passed over, while the malformed one
  // still gets an answer, so replies stay matched to requests by position.
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0], Json::parse(R"({"reply":{"ok":true}})"));
  EXPECT_EQ(out[1]["reply"]["ok"], false);
  EXPECT_TRUE(out[1]["reply"]["reason"].is_string());
  EXPECT_EQ(out[2], Json::parse(R"({"reply":{"ok":false,"reason":"unknown op perms"}})"));
  // The journal opened by the first request is still listed after the two refused ones.
  EXPECT_EQ(out[3]["reply"]["journals"][0]["sessionId"], "a");
}

TEST(NotetakerCli, EventsArriveBetweenRepliesAndTheToolExitsAtEndOfInput) {
  TempDir home;
  // A model the store finds ready (so nothing is downloaded) but no speech library can load: the
  // session ends at start with an error notice.
  kiv::test::write_file(home / "models/m.bin", "ggml");
  // The digest is made up. It agrees with the catalog row below, and the size of 4 agrees with the
  // four bytes of "ggml".
  kiv::test::write_file(home / "models/m.bin.sha256", std::string(64, 'a'));
  kiv::test::write_file(home / "catalog.json",
                        R"([{"name":"base.en-q8_0","file":"m.bin","size":4,"url":"http://127.0.0.1:9/m.bin","sha256":")" +
                            std::string(64, 'a') + R"("}])");
  auto r = run_process({kTool, "--home", home.path().string(), "--capture", "silence", "--catalog",
                        (home / "catalog.json").string()},
                       "{\"op\":\"start\"}\n{\"op\":\"stop\"}\n{\"op\":\"start\"}\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  int replies = 0, stopped = 0;
  for (const auto& l : lines_of(r.out)) {
    // A line has exactly one top-level key, so it carries a reply or an event but not both.
    ASSERT_EQ(l.size(), 1u) << l;
    if (l.contains("reply")) ++replies;
    if (l.contains("event") && l["event"]["type"] == "state" && l["event"]["state"] == "stopped") ++stopped;
  }
  // Each of the three requests must be answered exactly once, whereas the stopped events have only
  // a lower bound.
  EXPECT_EQ(replies, 3);
  EXPECT_GE(stopped, 1);
}

// Nesting is bounded wherever JSON comes in: a request line, a journal file written by an older
// program or by hand. Writing such a value would recurse once per level and exhaust the stack.
TEST(NotetakerCli, DeeplyNestedJsonIsRefusedAndTheToolLives) {
  TempDir home;
  // nested(3) gives "[[[1]]]".
  auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  // A journal on disk whose meta is nested far too deep: not listed, nothing crashes.
  kiv::test::write_file(home / "Notetaker/old/session.json",
                        R"({"session_id":"old","meta":)" + nested(50000) + "}");
  kiv::test::write_file(home / "Notetaker/old/lines.jsonl",
                        R"({"atMs":0,"final":true,"id":1,"side":"you","text":)" + nested(50000) + "}\n");
  // Depth 20 must pass while 100 and 50000 must be refused, so the limit lies somewhere between;
  // the test does not pin its exact value.
  const std::string input = R"({"op":"journalOpen","sessionId":"deep","meta":)" + nested(50000) + "}\n" +
                            R"({"op":"journalOpen","sessionId":"ok","meta":)" + nested(20) + "}\n" +
                            R"({"op":"journalMark","sessionId":"ok","patch":{"x":)" + nested(100) + "}}\n" +
                            R"({"op":"journals"})" + "\n";
  auto r = run_process({kTool, "--home", home.path().string()}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto out = lines_of(r.out);
  // Only the start of the output is printed on failure, since a deep value could fill it with
  // brackets.
  ASSERT_EQ(out.size(), 4u) << r.out.substr(0, 500);
  EXPECT_EQ(out[0]["reply"], Json::parse(R"({"ok":false,"reason":"the request is nested too deeply"})"));
  EXPECT_EQ(out[1]["reply"], Json::parse(R"({"ok":true})"));
  EXPECT_EQ(out[2]["reply"], Json::parse(R"({"ok":false,"reason":"the request is nested too deeply"})"));
  const Json& journals = out[3]["reply"]["journals"];
  // Only "ok" remains: "old" is left out for its deep meta, and "deep" was refused when it was to
  // be opened.
  ASSERT_EQ(journals.size(), 1u) << journals.dump().substr(0, 300);
  EXPECT_EQ(journals[0]["sessionId"], "ok");
  EXPECT_FALSE(journals[0].contains("x"));
  // The refusal must come before anything is written, so not even a folder may exist.
  EXPECT_FALSE(std::filesystem::exists(home / "Notetaker/deep"));
}

TEST(NotetakerCli, RefusesBadArguments) {
  // The cases are a bad value, one recording where two are needed, an option without its value, a
  // catalog that does not exist and an unknown option.
  for (std::vector<std::string> args : {std::vector<std::string>{"--consent", "maybe"},
                                        {"--capture", "file:only-one.wav"},
                                        {"--home"},
                                        {"--catalog", "/nonexistent/catalog.json"},
                                        {"--frobnicate"}}) {
    // args is a copy of the list's element, so it can be changed; afterwards args[1] is the option
    // under test.
    args.insert(args.begin(), kTool);
    // With empty input, a tool that wrongly accepted the arguments would meet end of input at once
    // instead of waiting for requests.
    auto r = run_process(args, "");
    EXPECT_EQ(r.exit_code, 2) << args[1];
    EXPECT_NE(r.err.find("kiv-notetaker:"), std::string::npos) << r.err;
  }
}

}  // namespace
