// Builds without an echo-cancellation library (the Windows cross build): the microphone side is
// passed on as captured.
#include "notetaker/echo.h"

namespace kiv::notetaker {

bool echo_cancellation_built() { return false; }
std::unique_ptr<EchoFrameFilter> make_echo_filter(EchoLibrary) { return nullptr; }
std::unique_ptr<EchoCanceller> make_echo_canceller(std::unique_ptr<EchoFrameFilter>, std::unique_ptr<EchoFrameFilter>) {
  return nullptr;
}
std::unique_ptr<EchoCanceller> make_echo_canceller(EchoLibrary) { return nullptr; }
std::unique_ptr<EchoCanceller> make_echo_canceller() { return nullptr; }

}  // namespace kiv::notetaker
