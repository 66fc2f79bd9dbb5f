// The HTTP client's allow-list: origin-wide patterns and one exact URL.
#include <gtest/gtest.h>

#include "config/hosts.h"
#include "framework/http_client.h"

using namespace kiv::framework;

namespace {

// Builds the configured allow-list and asks it about whole URLs, one row for each way an address
// can resemble a permitted one. Two tests start from a fresh list made from kHttpAllowList; the
// last feeds hand-written patterns to UrlPattern::parse and to AllowList. A pattern that does not
// parse is left out of the list, so it permits nothing.
AllowList compiled_in() {
  std::vector<std::string> p;
  for (auto s : kiv::config::kHttpAllowList) p.emplace_back(s);
  return AllowList(p);
}

// Besides counting, this notices a configured pattern that fails to parse, because the list would
// then hold fewer than seven.
TEST(AllowList, CompiledInListHasSevenEntries) { EXPECT_EQ(compiled_in().size(), 7u); }

TEST(AllowList, MatchesOriginsAndTheExactTokenEndpoint) {
  auto allow = compiled_in();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://app.kivora.com/api/crm-connect/workspace", true},
      {"https://app.kivora.com/", true},
      {"https://app.kivora.com", true},
      {"https://APP.Kivora.com/x?y=1", true},
      {"https://app.kivora.com:443/x", true},
      {"https://kivoraprodproject00000.supabase.co/rest/v1/members?select=*", true},
      {"https://oauth2.googleapis.com/token", true},
      // The token host is allowed for that one URL only.
      {"https://oauth2.googleapis.com/tokeninfo", false},
      {"https://oauth2.googleapis.com/", false},
      {"https://oauth2.googleapis.com/token?x=1", false},
      {"https://oauth2.googleapis.com/token/extra", false},
      {"http://app.kivora.com/", false},
      {"https://app.kivora.com:8443/", false},
      {"https://app.kivora.com.evil.com/", false},
      {"https://evil.com/https://app.kivora.com/", false},
      {"https://app.kivora.com@evil.com/", false},
      {"https://user@app.kivora.com/", false},
      {"https://other.supabase.co/", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      {"", false},
  };
  // Text before an @ is user info, so the row with "@evil.com" has evil.com as its host and must
  // not match.
  for (auto& c : cases) EXPECT_EQ(allow.allows(c.url), c.allowed) << c.url;
}

TEST(AllowList, RejectsMalformedPatterns) {
  EXPECT_FALSE(UrlPattern::parse("https://*.example.com/*"));
  EXPECT_FALSE(UrlPattern::parse("https://example.com/a/*"));
  EXPECT_FALSE(UrlPattern::parse("not a pattern"));
  // The constructor accepts the bad pattern without failing and simply ends up empty.
  AllowList none({"https://example.com/a/*"});
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(none.allows("https://example.com/a/b"));
}

}  // namespace
