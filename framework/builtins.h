// The framework's own command groups that pages may use:
//   app.name, app.version, app.identifier      -> text
//   event.broadcast {event, payload}            -> null (to every window)
//   event.send_to {window, event, payload}      -> null (to the window with that label)
#pragma once

#include <string>

#include "framework/app.h"

namespace kiv::framework {

struct AppInfo {
  std::string name, version, identifier;
};

void register_builtin_commands(App& app, AppInfo info);

}  // namespace kiv::framework
