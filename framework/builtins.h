// The framework's own command groups that pages may use:
//   plugin:app|name, plugin:app|version, plugin:app|identifier -> text
//   plugin:event|emit {event, payload}            -> null (to every window)
//   plugin:event|emit_to {target, event, payload} -> null (to the window labelled target)
#pragma once

#include <string>

#include "framework/app.h"

namespace kiv::framework {

struct AppInfo {
  std::string name, version, identifier;
};

void register_builtin_commands(App& app, AppInfo info);

}  // namespace kiv::framework
