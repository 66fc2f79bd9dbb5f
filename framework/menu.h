// Application menus: submenus of standard items (their actions are the framework's own) and the
// program's custom items, which go to a handler by id.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kiv::framework {

enum class StandardItem {
  about, hide, hide_others, show_all, quit,
  undo, redo, cut, copy, paste, select_all,
  toggle_fullscreen, minimize, maximize, close_window,
};

struct MenuItem {
  enum class Kind { submenu, separator, standard, custom };
  Kind kind = Kind::separator;
  std::string label;  // submenus and custom items; standard items bring their own
  std::string id;     // custom items
  std::string accelerator;  // custom items, GTK syntax ("<Primary>r")
  StandardItem standard = StandardItem::about;
  std::vector<MenuItem> items;  // submenus

  static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
    MenuItem m;
    m.kind = Kind::submenu;
    m.label = std::move(label);
    m.items = std::move(items);
    return m;
  }
  static MenuItem separator() { return MenuItem{}; }
  static MenuItem item(StandardItem s) {
    MenuItem m;
    m.kind = Kind::standard;
    m.standard = s;
    return m;
  }
  static MenuItem custom(std::string id, std::string label, std::string accelerator) {
    MenuItem m;
    m.kind = Kind::custom;
    m.id = std::move(id);
    m.label = std::move(label);
    m.accelerator = std::move(accelerator);
    return m;
  }
};

// The label the desktop shows for a standard item.
std::string standard_label(StandardItem s);

using MenuHandler = std::function<void(const std::string& id)>;

}  // namespace kiv::framework
