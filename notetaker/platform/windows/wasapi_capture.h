// The WASAPI capture backend.
#pragma once

#include <memory>

#include "notetaker/capture.h"

namespace kiv::notetaker {

// "them" is loopback of this PC's output ("process" without this program's own sound where the
// system offers it, else "loopback"), "you" the default microphone ("mic").
std::unique_ptr<CaptureSource> make_wasapi_source();

}  // namespace kiv::notetaker
