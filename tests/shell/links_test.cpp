// Identifier rules, the Google redirect scheme, and the link URLs that reach the shell.
#include <gtest/gtest.h>

#include "config/schemes.h"
#include "shell/links.h"

using namespace kiv::shell;

namespace {

// The client id used below turned round: the part before .apps.googleusercontent.com, put behind
// com.googleusercontent.apps. The sign-in cases open URLs with this scheme, so it has to stay
// equal to what google_redirect_scheme derives from that id.
const std::string kScheme = "com.googleusercontent.apps.000000000000-kivdesk0placeholder0client0id000";

// A valid id is 36 characters, hex digits with hyphens at offsets 8, 13, 18 and 23, and comes back
// in lowercase. The cases with braces, a missing hyphen, a g and a stray byte are each exactly 36
// bytes long, so a length check alone would let them through.
TEST(Links, UuidRule) {
  struct Case {
    const char* text;
    std::optional<std::string> out;
  } cases[] = {
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
      {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", std::nullopt},    // 35 characters
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d0", std::nullopt},  // 37
      {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c}", std::nullopt},   // braces
      {"0a1b2c3d04e5f-4a6b-8c7d-9e0f1a2b3c4d", std::nullopt},   // hyphen missing at 8
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", std::nullopt},   // g
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4\xc3", std::nullopt},
      {"------------------------------------", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(normalize_uuid(c.text), c.out) << c.text;
}

// The suffix has to match to the last character, so .org and a trailing space are refused. What
// stands before it must not be empty and may not hold capitals or underscores.
TEST(Links, GoogleRedirectScheme) {
  const std::string suffix(kiv::config::kGoogleClientSuffix);
  EXPECT_EQ(google_redirect_scheme("000000000000-kivdesk0placeholder0client0id000.apps.googleusercontent.com", suffix), kScheme);
  EXPECT_EQ(kScheme.size(), 72u);
  for (const char* bad : {"", "apps.googleusercontent.com", "1-x.apps.googleusercontent.org",
                          "1-X.apps.googleusercontent.com", "1_x.apps.googleusercontent.com", "1-x.apps.googleusercontent.com "})
    EXPECT_FALSE(google_redirect_scheme(bad, suffix)) << bad;
}

// Sign-in is ready when the client id yields a scheme, the digits of the id are not all zeros, and
// that same scheme is listed under "desktop" in the deep-link section. "desktop" may be one object
// or a list of objects, and a match in a later list element counts. Input that does not parse
// gives false.
TEST(Links, GoogleReadyInBothConfigurationForms) {
  const std::string suffix(kiv::config::kGoogleClientSuffix);
  // A real client's configuration; the repository's own holds the placeholder, which counts as none.
  const std::string real_id = "123456789012-kivdesk0realclient0id0000000000.apps.googleusercontent.com";
  // The scheme is derived here and not spelled out, so the listed scheme and the id cannot drift
  // apart.
  const std::string real_scheme = *google_redirect_scheme(real_id, suffix);
  std::string google = R"({"iosClientId": ")" + real_id + R"("})";
  std::string single = R"({"desktop": {"schemes": ["kivnotetaker", ")" + real_scheme + R"("]}})";
  std::string list = R"({"desktop": [{"schemes": ["kivnotetaker"]}, {"schemes": [")" + real_scheme + R"("]}]})";
  std::string placeholder_listed = R"({"desktop": {"schemes": ["kivnotetaker", ")" + kScheme + R"("]}})";
  struct Case {
    std::string google, deep_link;
    bool ready;
  } cases[] = {
      {std::string(kiv::config::kGoogleClientConfig), std::string(kiv::config::kDeepLinkSection), false},
      {std::string(kiv::config::kGoogleClientConfig), placeholder_listed, false},
      {R"({"iosClientId": "000000000000-kivdesk0placeholder0client0id000.apps.googleusercontent.com"})", placeholder_listed, false},
      {google, single, true},
      {google, list, true},
      {google, R"({"desktop": {"schemes": ["kivnotetaker"]}})", false},
      {google, R"({"desktop": {"schemes": [")" + std::string("COM") + kScheme.substr(3) + R"("]}})", false},
      {google, R"({"mobile": {"schemes": [")" + kScheme + R"("]}})", false},
      {google, R"({"desktop": "x"})", false},
      {google, "not json", false},
      {R"({"iosClientId": ""})", single, false},
      {R"({"_note": "x"})", single, false},
  };
  for (auto& c : cases) EXPECT_EQ(google_ready(c.google, c.deep_link, suffix), c.ready) << c.google << " " << c.deep_link;
  // The digits before the first hyphen decide: there must be at least one and all must be 0. So
  // "0-x" counts, while "100000000000-x" with its leading 1 and "-x" with no digits do not.
  for (auto [id, placeholder] : std::initializer_list<std::pair<const char*, bool>>{
           {"000000000000-x.apps.googleusercontent.com", true}, {"0-x.apps.googleusercontent.com", true},
           {"123456789012-x.apps.googleusercontent.com", false}, {"100000000000-x.apps.googleusercontent.com", false},
           {"-x.apps.googleusercontent.com", false}, {"", false}})
    EXPECT_EQ(google_placeholder_id(id), placeholder) << id;
}

// A URL becomes a notetaker link, a sign-in return or neither. A start link survives bad ids: they
// are dropped and the link still counts. A sign-in return is stricter: without a well-formed
// state, or with a malformed code, nothing is reported.
TEST(Links, ClassifiesOpenedUrls) {
  const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  struct Case {
    std::string url;
    // The first client_id wins even when it is invalid: "nope" followed by a good id gives no id.
    // Values are percent-decoded before the check, so %30 reads as 0.
    std::optional<NotetakerLink> link;
    // The fields are code, state and error. A code of 9 characters is too short, and %2B is
    // refused because it decodes to a plus sign.
    std::optional<AuthReturn> auth;
  } cases[] = {
      {"kivnotetaker://start?client_id=" + id + "&signal_id=" + id, NotetakerLink{id, id}, {}},
      {"kivnotetaker://start/?client_id=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", NotetakerLink{id, std::nullopt}, {}},
      {"kivnotetaker://start?client_id=nope&client_id=" + id, NotetakerLink{std::nullopt, std::nullopt}, {}},
      {"kivnotetaker://start?client_id=%30a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", NotetakerLink{id, std::nullopt}, {}},
      {"kivnotetaker://start", NotetakerLink{}, {}},
      {"kivnotetaker://open?client_id=" + id, {}, {}},
      {"kivnotetaker://start/x", {}, {}},
      {kScheme + ":/oauth2redirect/google?code=4/0AbCd-ef_gh.ij&state=abcdefghij", {}, AuthReturn{"4/0AbCd-ef_gh.ij", "abcdefghij", {}}},
      {kScheme + ":/oauth2redirect/google?error=access_denied&state=abcdefghij", {}, AuthReturn{{}, "abcdefghij", "access_denied"}},
      {kScheme + ":/oauth2redirect/google?error=access_denied", {}, {}},  // no state
      {kScheme + ":/oauth2redirect/google?error=access_denied&state=abc", {}, {}},  // a malformed state
      {kScheme + ":/oauth2redirect/google?code=123456789&state=abcdefghij", {}, {}},  // 9-character code
      {kScheme + ":/oauth2redirect/google?code=1234567890%2B&state=abcdefghij", {}, {}},  // "+"
      {kScheme + ":/oauth2redirect/google?code=1234567890", {}, {}},  // no state
      {kScheme + ":/oauth2redirect/google?code=1234567890&state=abc.defghij", {}, {}},
      {kScheme + ":/oauth2redirect/google?error=a-b", {}, {}},
      {kScheme + ":/oauth2redirect/google", {}, {}},
      {kScheme + "://host/oauth2redirect/google?error=x", {}, {}},
      {kScheme + ":/oauth2redirect/other?error=x", {}, {}},
      {"https://app.kivora.com/?client_id=" + id, {}, {}},
  };
  // Both results are compared in each case, so a URL that matched as the wrong kind as well would
  // fail here.
  for (auto& c : cases) {
    auto r = classify_link_url(c.url, kScheme);
    EXPECT_EQ(r.link, c.link) << c.url;
    EXPECT_EQ(r.auth, c.auth) << c.url;
  }
  // Without a derivable scheme no sign-in return is recognised.
  EXPECT_FALSE(classify_link_url(kScheme + ":/oauth2redirect/google?error=x", std::nullopt).auth);
}

// A payload is taken whole or not at all: one element that is not a string or not a URL refuses
// the list, even when the element before it is good.
TEST(Links, NotificationPayloads) {
  EXPECT_EQ(parse_link_payload(R"(["kivnotetaker://start","https://x/"])"),
            (std::vector<std::string>{"kivnotetaker://start", "https://x/"}));
  for (const char* bad : {"", "{}", "\"kivnotetaker://start\"", R"(["kivnotetaker://start", 1])", R"(["not a url"])"})
    EXPECT_FALSE(parse_link_payload(bad)) << bad;
}

// Repeats are dropped only when they follow directly: pushing a, a, b, a keeps a, b, a. Taking the
// records empties the queue.
TEST(Links, QueueComparesOnlyWithTheLastRecord) {
  PendingLinks q;
  NotetakerLink a{"a", std::nullopt}, b{"b", "c"};
  EXPECT_TRUE(q.push_unless_last(a));
  EXPECT_FALSE(q.push_unless_last(a));
  EXPECT_TRUE(q.push_unless_last(b));
  EXPECT_TRUE(q.push_unless_last(a));
  EXPECT_EQ(q.take(), (std::vector<NotetakerLink>{a, b, a}));
  EXPECT_TRUE(q.take().empty());
  // An absent field equals only an absent one.
  EXPECT_TRUE(q.push_unless_last(NotetakerLink{}));
  // An empty id is not a missing one, so this record differs from the last and is queued.
  EXPECT_TRUE(q.push_unless_last(NotetakerLink{"", std::nullopt}));
}

// The two records treat absent fields differently: a link writes null for them, a sign-in return
// leaves the key out.
TEST(Links, RecordsSerialiseAsThePageExpects) {
  EXPECT_EQ(NotetakerLink{}.to_json().dump(), R"({"client_id":null,"signal_id":null})");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((AuthReturn{"c", "s", {}}.to_json().dump()), R"({"code":"c","state":"s"})");
  EXPECT_EQ((AuthReturn{{}, {}, "e"}.to_json().dump()), R"({"error":"e"})");
}

}  // namespace
