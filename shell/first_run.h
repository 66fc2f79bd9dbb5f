// First-run handling of remote mode: the first launch of a new user may open a welcome address of
// the configuration's "desktop-web" section instead of the home page, marked as coming from the
// desktop program; a marker file then records that the first run happened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/navigation.h"

namespace kiv::shell {

// The first-run address from the "desktop-web" section (JSON text, may be empty), with its
// "utm_medium" pairs replaced by one naming this program; nullopt when there is none or it is not
// an https address that the allow-list keeps in the window.
std::optional<std::string> first_run_url(const std::string& desktop_web_json, const NavigationPolicy& policy);

// The start address of this launch: the first-run address on a first run (neither the marker nor
// the window-state file exists), else `configured`. Writes the marker whenever it is missing;
// failing to write it is ignored.
std::string first_run_start(const std::filesystem::path& user_folder, const std::filesystem::path& window_state_file,
                            const std::string& configured, const std::string& desktop_web_json,
                            const NavigationPolicy& policy);

}  // namespace kiv::shell
