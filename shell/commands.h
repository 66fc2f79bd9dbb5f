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

namespace kiv::shell {

// The downloaded update awaiting installation (filled by the updater).
struct PendingUpdate {
  std::mutex mu;
  std::optional<std::string> ready_version;
  nlohmann::json status() {
    std::lock_guard lock(mu);
    return {{"state", ready_version ? "ready" : "none"},
            {"version", ready_version ? nlohmann::json(*ready_version) : nlohmann::json(nullptr)}};
  }
};

struct CommandDeps {
  std::shared_ptr<NoteTakerPort> notetaker;
  // The link-opened routine (logs, queues, brings the window forward, emits "kiv-link").
  std::function<void(framework::App&, const NotetakerLink&)> link_opened;
  std::string google_config_json;
  std::string deep_link_json;
};

void register_commands(framework::App& app, CommandDeps deps);

}  // namespace kiv::shell
