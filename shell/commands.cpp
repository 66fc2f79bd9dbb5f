#include "shell/commands.h"

#include "config/schemes.h"
#include "framework/args.h"

namespace kiv::shell {

using framework::App;
using framework::CommandError;
using framework::CommandKind;
using framework::Invocation;
using framework::Json;

bool is_shell_request(const Json& req) {
  if (!req.is_object()) return false;
  auto it = req.find("op");
  if (it == req.end() || !it->is_string()) return false;
  const std::string& op = it->get_ref<const std::string&>();
  return op == "panel" || op == "panelCutOff" || op == "panelHide" || op == "front" || op == "quitSaved";
}

void register_commands(App& app, CommandDeps deps) {
  auto d = std::make_shared<CommandDeps>(std::move(deps));

  // The note-taker has workers of its own: slow server calls on the shared ones must never hold up
  // a journal write or a "stop". Four, so a "stop" waiting out its bound leaves room for others.
  app.add_queue("kiv-audio", 4);
  app.command(
      "kiv_audio", CommandKind::async,
      [d](Invocation& inv) -> Json {
        const Json& req = framework::required_object_arg(inv, "req");
        if (d->shell_request && is_shell_request(req)) {
          d->shell_request(inv.app, req);
          return {{"ok", true}};
        }
        return d->notetaker->handle(req);
      },
      "kiv-audio");

  app.command("kiv_link_take", CommandKind::sync, [](Invocation& inv) -> Json {
    Json out = Json::array();
    for (auto& l : inv.app.state<PendingLinks>(inv, "pending").take()) out.push_back(l.to_json());
    return out;
  });

  app.command("kiv_auth_take", CommandKind::sync, [](Invocation& inv) -> Json {
    Json out = Json::array();
    for (auto& a : inv.app.state<PendingAuth>(inv, "pending").take()) out.push_back(a.to_json());
    return out;
  });

  app.command("kiv_link_open", CommandKind::sync, [d](Invocation& inv) -> Json {
    // Both are read first, so a wrongly typed second argument queues nothing.
    auto client = framework::optional_string_arg(inv, "clientId");
    auto signal = framework::optional_string_arg(inv, "signalId");
    NotetakerLink link{client ? normalize_uuid(*client) : std::nullopt, signal ? normalize_uuid(*signal) : std::nullopt};
    d->link_opened(inv.app, link);
    return nullptr;
  });

  app.command("kiv_update_hold", CommandKind::sync, [](Invocation& inv) -> Json {
    bool hold = framework::required_bool_arg(inv, "hold");
    inv.app.state<UpdateHold>(inv, "hold").value.store(hold);
    return nullptr;
  });

  app.command("kiv_google_ready", CommandKind::sync, [d](Invocation&) -> Json {
    return google_ready(d->google_config_json, d->deep_link_json, config::kGoogleClientSuffix);
  });

  // Never fails: without an updater there is simply nothing pending.
  app.command("kiv_update_status", CommandKind::sync, [](Invocation& inv) -> Json {
    if (auto pending = inv.app.try_state<PendingUpdate>()) return pending->status();
    return {{"state", "none"}, {"version", nullptr}};
  });
}

}  // namespace kiv::shell
