/*
 * Builds the main window's menu as a tree of values: a submenu named after the product, then Edit,
 * View and Window. Most entries are the framework's standard items; only "reload" and "home" are
 * custom ones with identifiers of their own. Nothing is installed or connected here, as the tree
 * is just returned to the caller.
 */
#include "shell/menu.h"

namespace kiv::shell {

using framework::MenuItem;
using framework::StandardItem;

std::vector<MenuItem> build_menu(const std::string& product_name, bool remote) {
  std::vector<MenuItem> view;
  // The separator is added inside this branch so that the local View menu, which holds only the
  // full-screen item, does not begin with one.
  if (remote) {
    view.push_back(MenuItem::custom("reload", "Reload", "<Primary>r"));
    view.push_back(MenuItem::custom("home", "Home", "<Primary><Shift>h"));
    view.push_back(MenuItem::separator());
  }
  view.push_back(MenuItem::item(StandardItem::toggle_fullscreen));
  return {
      MenuItem::submenu(product_name, {MenuItem::item(StandardItem::about), MenuItem::separator(),
                                       MenuItem::item(StandardItem::hide), MenuItem::item(StandardItem::hide_others),
                                       MenuItem::item(StandardItem::show_all), MenuItem::separator(),
                                       MenuItem::item(StandardItem::quit)}),
      MenuItem::submenu("_Edit", {MenuItem::item(StandardItem::undo), MenuItem::item(StandardItem::redo),
                                  MenuItem::separator(), MenuItem::item(StandardItem::cut),
                                  MenuItem::item(StandardItem::copy), MenuItem::item(StandardItem::paste),
                                  MenuItem::item(StandardItem::select_all)}),
      MenuItem::submenu("_View", view),
      MenuItem::submenu("_Window", {MenuItem::item(StandardItem::minimize), MenuItem::item(StandardItem::maximize),
                                    MenuItem::separator(), MenuItem::item(StandardItem::close_window)}),
  };
}

}  // namespace kiv::shell
