// Scripts the framework places in pages.
#pragma once

#include <string>

namespace kiv::framework {

// The IPC global `window.__KIV__` (invoke, listen), placed before any page script runs.
const std::string& ipc_script();
// The opener's click handler: target "_blank" or Control/Shift clicks on http, https, mailto and tel
// links go to the desktop's default handler instead of the page.
const std::string& opener_click_script();

}  // namespace kiv::framework
