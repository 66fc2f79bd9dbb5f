/*
 * Registers synchronous commands that report the application's identity and pass events from one
 * page to others. The event commands read their texts through required_text(), which throws
 * CommandError when an argument is missing or not text, before anything is sent.
 */
#include "framework/builtins.h"

#include "framework/args.h"

namespace kiv::framework {

namespace {
std::string required_text(const Invocation& inv, const std::string& name) {
  auto it = inv.args.find(name);
  if (it == inv.args.end() || !it->is_string()) throw CommandError(argument_error_message(inv.command, name, "needs text"));
  return it->get<std::string>();
}
}  // namespace

void register_builtin_commands(App& app, AppInfo info) {
  // Each identity handler captures its own copy of the text, so info need not outlive this call.
  app.command("app.name", CommandKind::sync, [n = info.name](Invocation&) -> Json { return n; });
  app.command("app.version", CommandKind::sync, [v = info.version](Invocation&) -> Json { return v; });
  app.command("app.identifier", CommandKind::sync, [i = info.identifier](Invocation&) -> Json { return i; });
  app.command("event.broadcast", CommandKind::sync, [](Invocation& inv) -> Json {
    // A missing payload is sent as null.
    inv.app.emit(required_text(inv, "event"), inv.args.value("payload", Json(nullptr)));
    return nullptr;
  });
  app.command("event.send_to", CommandKind::sync, [](Invocation& inv) -> Json {
    std::string target = required_text(inv, "window");
    std::string event = required_text(inv, "event");
    Json payload = inv.args.value("payload", Json(nullptr));
    // A label that matches no window is ignored, and the command still succeeds with null.
    if (Window* w = inv.app.window(target))
      w->deliver_event(Json(event).dump(), payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    return nullptr;
  });
}

}  // namespace kiv::framework
