#pragma once

#include <filesystem>

namespace kiv::notetaker {

// The note-taker data directory, first match wins: KIV_AUDIO_HOME as it is; LOCALAPPDATA/KIV;
// XDG_DATA_HOME/KIV (when set and not empty); HOME/.local/share/KIV; the account's home folder
// (from the user database)/.local/share/KIV; a temporary folder private to the user.
// It holds "models" and "Notetaker".
std::filesystem::path data_directory();

}  // namespace kiv::notetaker
