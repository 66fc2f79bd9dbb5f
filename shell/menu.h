// The application menu of the main window.
#pragma once

#include <string>
#include <vector>

#include "framework/menu.h"

namespace kiv::shell {

// Remote mode adds the program's own "Reload" and "Home" items to the View menu.
std::vector<framework::MenuItem> build_menu(const std::string& product_name, bool remote);

}  // namespace kiv::shell
