// Kiv Desk start-up: configuration, services in their order, set-up, close policy and exit.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kiv::shell {

struct DeskOptions {
  std::vector<std::string> argv;  // program path first; test flags removed
  std::string cwd;
  std::optional<std::string> test_control;  // socket path of the test control channel
  bool scripted_notetaker = false;           // tests only: the scripted stand-in instead of the engine
  // Tests only (with the control channel): the real engine with recorded audio and a test catalogue.
  std::string test_capture;                  // "file:THEM.wav,YOU.wav"
  std::string test_catalog;                  // a JSON model catalogue file
};

// Splits kiv-desk's own flags from the launch arguments.
DeskOptions parse_command_line(int argc, char** argv);
int run_desk(const DeskOptions& options);

}  // namespace kiv::shell
