#pragma once

#include <filesystem>

namespace kiv::notetaker {

// The note-taker data directory, first match wins: KIV_AUDIO_HOME as it is; LOCALAPPDATA/KIV;
// XDG_DATA_HOME/KIV (when set and not empty); HOME/.local/share/KIV; the temporary directory/KIV.
// It holds "models" and "Notetaker".
std::filesystem::path data_directory();

}  // namespace kiv::notetaker
