// Compiled-in deep-link section and the built-in Google client configuration.
#pragma once

#include <string_view>

namespace kiv::config {

inline constexpr std::string_view kNotetakerScheme = "kivnotetaker";

// The deep-link section, as the configuration document carries it.
inline constexpr std::string_view kDeepLinkSection = R"({
  "desktop": {
    "schemes": ["kivnotetaker", "com.googleusercontent.apps.000000000000-kivdesk0placeholder0client0id000"]
  }
})";

// Google's suffix of installed-application client identifiers.
inline constexpr std::string_view kGoogleClientSuffix = ".apps.googleusercontent.com";

// The installed-application Google client; a real deployment supplies its own identifier.
inline constexpr std::string_view kGoogleClientConfig = R"({
  "_note": "Installed-application OAuth client of Kiv Desk; its reversed identifier is a deep-link scheme.",
  "iosClientId": "000000000000-kivdesk0placeholder0client0id000.apps.googleusercontent.com"
})";

}  // namespace kiv::config
