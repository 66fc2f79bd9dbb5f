// The two page scripts of the navigation policy, kept as resource text files in shell/scripts/.
#pragma once

#include <string>

namespace kiv::shell {

// Main window, remote mode; placeholders __OWN_HOSTS__, __INSIDE_HOSTS__, __BACKEND_SUFFIX__ and
// __STOREFRONT_DOMAIN__ are filled by NavigationPolicy::link_interception_script.
const std::string& link_interception_script_text();
// Sign-in popups; placeholder __SENTINEL_CLOSE_HOST__ (a JSON string).
const std::string& popup_script_text();

}  // namespace kiv::shell
