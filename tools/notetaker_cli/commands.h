// The sub-commands of kiv-notetaker besides the JSON-lines session mode.
#pragma once

#include <string>
#include <vector>

namespace kiv::notetaker::cli {

// kiv-notetaker segments --side them|you AUDIO.wav
int run_segments(const std::vector<std::string>& args);
// kiv-notetaker transcribe --model FILE AUDIO.wav
int run_transcribe(const std::vector<std::string>& args);

}  // namespace kiv::notetaker::cli
