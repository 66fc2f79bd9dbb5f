// The sound server's capture backend (PulseAudio's simple API, or PipeWire's server for it).
#pragma once

#include <memory>
#include <string>

#include "notetaker/capture.h"

namespace kiv::notetaker {

// "them" records the default output's monitor ("loopback"), "you" the default input ("mic").
// `server` empty means the one the environment names.
std::unique_ptr<CaptureSource> make_pulse_source(std::string server = {});

}  // namespace kiv::notetaker
