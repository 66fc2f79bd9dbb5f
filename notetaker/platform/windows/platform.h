// The Windows platform layer's registry rules, exposed for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notetaker/platform/platform.h"

namespace kiv::notetaker::win {

// Microphone consent from the consent store: "restricted" when the machine-wide value says "Deny",
// "denied" when the user's value or the user's desktop-app ("NonPackaged") value says "Deny",
// otherwise "granted". A key or value that cannot be read is not "Deny".
std::string read_mic_consent();

// "CurrentBuildNumber" of the running system; 0 when it cannot be read or is not a number.
std::uint32_t read_os_build();
// An unsigned 32-bit decimal number with an optional leading "+"; nothing for anything else.
std::optional<std::uint32_t> parse_build_number(std::string_view text);

// What "openSettings" runs: explorer.exe with the pane's "ms-settings:" address as its only argument.
std::wstring settings_command_line(SettingsPane pane);

}  // namespace kiv::notetaker::win
