// Which command lines count as an opened link.
#include <gtest/gtest.h>

#include "framework/deep_link.h"

using namespace kiv::framework;

// Feeds whole command lines to DeepLink::links_in and expects a link only when a single argument
// follows the program name and its scheme is registered. Scheme case is ignored, yet the link
// comes back as typed. The kivnotetakerx row shows that a scheme must match in full.
TEST(DeepLink, OnlyASingleUrlOfARegisteredSchemeIsALink) {
  std::vector<std::string> schemes = {"kivnotetaker", "com.googleusercontent.apps.1-x"};
  using V = std::vector<std::string>;
  struct Case {
    V argv;
    V links;
  } cases[] = {
      {{"kiv-desk", "kivnotetaker://start?client_id=a"}, {"kivnotetaker://start?client_id=a"}},
      {{"kiv-desk", "KIVNOTETAKER://start"}, {"KIVNOTETAKER://start"}},
      {{"kiv-desk", "com.googleusercontent.apps.1-x:/oauth2redirect/google?code=1"},
       {"com.googleusercontent.apps.1-x:/oauth2redirect/google?code=1"}},
      {{"kiv-desk"}, {}},
      {{"kiv-desk", "kivnotetaker://start", "kivnotetaker://start"}, {}},
      {{"kiv-desk", "https://app.kivora.com/"}, {}},
      {{"kiv-desk", "--flag"}, {}},
      {{"kiv-desk", "kivnotetakerx://start"}, {}},
  };
  // A bare program name has no argv[1], hence the size check.
  for (auto& c : cases) EXPECT_EQ(DeepLink::links_in(c.argv, schemes), c.links) << (c.argv.size() > 1 ? c.argv[1] : "");
}
