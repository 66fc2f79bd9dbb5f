// The program's seven commands and the states they look up.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"
#include "shell/links.h"
#include "shell/notetaker_port.h"
#include "shell/update.h"

namespace kiv::shell {

struct CommandDeps {
  std::shared_ptr<NoteTakerPort> notetaker;
  // The link-opened routine (logs, queues, brings the window forward, emits "kiv-link").
  std::function<void(framework::App&, const NotetakerLink&)> link_opened;
  std::string google_config_json;
  std::string deep_link_json;
  // The requests the shell answers itself rather than the engine: the call panel's ("panel",
  // "panelCutOff", "panelHide"), "front" and "quitSaved". Called on a worker: it posts to the UI
  // thread. Unset: they go to the engine like any other.
  std::function<void(framework::App&, const nlohmann::json&)> shell_request;
};

// Whether a note-taker request is one the shell answers itself.
bool is_shell_request(const nlohmann::json& req);

void register_commands(framework::App& app, CommandDeps deps);

}  // namespace kiv::shell
