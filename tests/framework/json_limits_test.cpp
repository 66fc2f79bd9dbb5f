// Page messages nested too deeply are refused before they are parsed.
#include <gtest/gtest.h>

#include <string>

#include "framework/json_limits.h"

using namespace kiv::framework;

namespace {

// Builds nested texts around a depth limit of 64 and checks which ones parse_page_message accepts.
// nested(2) gives [[]], while objects are built by hand because each key needs a value.
std::string nested(int depth, const char* open = "[", const char* close = "]") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(PageMessage, NestingBeyondTheLimitIsRefusedBeforeParsing) {
  std::string objects;
  for (int i = 0; i < 65; ++i) objects += "{\"a\":";
  objects += "1";
  for (int i = 0; i < 65; ++i) objects += "}";
  // Brackets inside strings must not count, so the rows with escapes test where a string ends. In
  // the backslash row, substr(1) drops one bracket because the text already opens one, which keeps
  // the depth at exactly 64.
  struct Case {
    const char* name;
    std::string text;
    bool parsed;
  } cases[] = {
      {"a plain command", R"({"cmd":"app.version","args":{},"token":"t"})", true},
      {"arrays 64 deep", nested(64), true},
      {"arrays 65 deep", nested(65), false},
      {"objects 65 deep", objects, false},
      {"a hundred thousand deep", nested(100000), false},
      {"brackets inside a string", "{\"a\":\"" + std::string(1000, '[') + "\"}", true},
      {"an escaped quote before brackets", "{\"a\":\"\\\"" + std::string(1000, '{') + "\"}", true},
      {"a backslash ending a string", "[\"\\\\\"," + nested(64).substr(1), true},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A discarded result stands for both refusals, too deep and not JSON.
    EXPECT_EQ(!parse_page_message(c.text).is_discarded(), c.parsed);
  }
}

}  // namespace
