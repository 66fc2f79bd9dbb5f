#include "framework/builtins.h"

namespace kiv::framework {

namespace {
std::string required_text(const Invocation& inv, const std::string& name) {
  auto it = inv.args.find(name);
  if (it == inv.args.end() || !it->is_string())
    throw CommandError("invalid args `" + name + "` for command `" + inv.command + "`: expected a string");
  return it->get<std::string>();
}
}  // namespace

void register_builtin_commands(App& app, AppInfo info) {
  app.command("plugin:app|name", CommandKind::sync, [n = info.name](Invocation&) -> Json { return n; });
  app.command("plugin:app|version", CommandKind::sync, [v = info.version](Invocation&) -> Json { return v; });
  app.command("plugin:app|identifier", CommandKind::sync, [i = info.identifier](Invocation&) -> Json { return i; });
  app.command("plugin:event|emit", CommandKind::sync, [](Invocation& inv) -> Json {
    inv.app.emit(required_text(inv, "event"), inv.args.value("payload", Json(nullptr)));
    return nullptr;
  });
  app.command("plugin:event|emit_to", CommandKind::sync, [](Invocation& inv) -> Json {
    std::string target = required_text(inv, "target");
    std::string event = required_text(inv, "event");
    Json payload = inv.args.value("payload", Json(nullptr));
    std::string script = "window.__KIV__&&window.__KIV__.__emit(" + Json(event).dump() + "," +
                         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
    if (Window* w = inv.app.window(target)) w->eval(script);
    return nullptr;
  });
}

}  // namespace kiv::framework
