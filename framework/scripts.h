// Scripts the framework places in pages.
#pragma once

#include <string>

namespace kiv::framework {

// The IPC global `window.__KIV__` (invoke, listen), placed before any page script runs in the top
// document of `origin` ("kiv://app", or the home origin), and nowhere else.
std::string ipc_script(const std::string& origin);
// Its gate, run in the private world kIpcWorld, which alone sees the native message handler.
std::string ipc_gate_script(const std::string& origin);
inline constexpr const char* kIpcWorld = "kiv-gate";
// Delivers one event to the page's listeners when the document is of `origin`.
std::string event_script(const std::string& origin, const std::string& event_json, const std::string& payload_json);
// The opener's click handler: target "_blank" or Control/Shift clicks on http, https, mailto and tel
// links go to the desktop's default handler instead of the page.
const std::string& opener_click_script();

}  // namespace kiv::framework
