// cut_utf8: a length limit keeps whole characters.
#include <gtest/gtest.h>

#include <string>

#include "tools/standin/core/text.h"

namespace {

// Runs a table of byte strings and limits through cut_utf8 and compares each result with the
// expected prefix.
TEST(StandinCutUtf8, EndsBeforeTheCharacterItWouldSplit) {
  // `max` counts bytes, not characters.
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    std::string want;
  };
  // With limit 5, "abc" plus a 3-byte character has room for only two of its bytes, so "abc" is
  // wanted. Text after an escape must not start with a hex digit, which would join the escape;
  // hence "z".
  const Case cases[] = {
      {"shorter than the limit", "abc", 5, "abc"},
      {"exactly the limit", "abc", 3, "abc"},
      {"ASCII cut", "abcdef", 4, "abcd"},
      {"2-byte character ends at the limit", "ab\xC3\xA9z", 4, "ab\xC3\xA9"},
      {"2-byte character split", "abc\xC3\xA9", 4, "abc"},
      {"3-byte character split after 1", "abc\xE2\x82\xAC", 4, "abc"},
      {"3-byte character split after 2", "abc\xE2\x82\xAC", 5, "abc"},
      {"3-byte character ends at the limit", "abc\xE2\x82\xAC", 6, "abc\xE2\x82\xAC"},
      {"4-byte character split after 1", "a\xF0\x9F\x98\x80", 2, "a"},
      {"4-byte character split after 3", "a\xF0\x9F\x98\x80", 4, "a"},
      {"4-byte character ends at the limit", "a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
      {"only a split character", "\xF0\x9F\x98\x80", 3, ""},
      {"a limit of zero", "abc", 0, ""},
  };
  // EXPECT_EQ lets later rows run after a mismatch, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(kiv::standin::cut_utf8(c.text, c.max), c.want) << c.name;
}

}  // namespace
