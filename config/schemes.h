// Compiled-in deep-link section and the built-in Google client configuration.
#pragma once

#include <string_view>

// The deep-link section and the Google client configuration, generated from
// config/google_client.json (the page reads the same file): kDeepLinkSection, kGoogleClientConfig.
#include "config/google_client.gen.h"

namespace kiv::config {

inline constexpr std::string_view kNotetakerScheme = "kivnotetaker";

// Google's suffix of installed-application client identifiers.
inline constexpr std::string_view kGoogleClientSuffix = ".apps.googleusercontent.com";

}  // namespace kiv::config
