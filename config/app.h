// Compiled-in application configuration: identity and the one window.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiv::config {

inline constexpr std::string_view kProductName = "Kiv Desk";
inline constexpr std::string_view kExecutableName = "KIV";
// The version and the update key are build settings of each executable (config/build_settings.cpp.in).
std::string_view version();
// Base64 of the minisign public key file that update packages must be signed with.
std::string_view update_public_key();
// Names the per-user data folders and the single-instance lock.
inline constexpr std::string_view kAppIdentifier = "com.kivora.desk";
// The scheme under which the built-in pages are served: kiv://app/<path>.
inline constexpr std::string_view kAppScheme = "kiv";
inline constexpr std::string_view kAppHost = "app";

struct WindowDefinition {
  std::string_view label;
  std::string_view title;
  // A built-in page path ("index.html": local mode) or an https home URL (remote mode).
  std::string_view start_page;
  int width, height;
  int min_width, min_height;
  uint8_t background[4];
  bool visible;
};

inline constexpr WindowDefinition kWindows[] = {
    {"main", "Kiv Desk", "index.html", 1440, 900, 1000, 640, {14, 15, 17, 255}, true},
};

// The "desktop-web" section of remote mode (its `firstRun` welcome address); this configuration has none.
inline constexpr std::string_view kDesktopWebSection = "";

// The updater section: the feed (KIV_UPDATE_FEED replaces it) and the package kind this platform installs.
inline constexpr bool kHasUpdaterSection = true;
inline constexpr std::string_view kUpdaterEndpoint = "https://downloads.kivora.com/kiv-desktop/latest.json";
inline constexpr std::string_view kUpdaterInstallMode = "passive";

}  // namespace kiv::config
