/*
 * Gives each standard menu item its fixed English label. An underscore marks the next letter as
 * the GTK keyboard mnemonic: "Cu_t" answers to T.
 */
#include "framework/menu.h"

namespace kiv::framework {

std::string standard_label(StandardItem s) {
  switch (s) {
    case StandardItem::about: return "_About";
    case StandardItem::hide: return "_Hide";
    case StandardItem::hide_others: return "Hide Others";
    case StandardItem::show_all: return "Show All";
    case StandardItem::quit: return "_Quit";
    case StandardItem::undo: return "_Undo";
    case StandardItem::redo: return "_Redo";
    case StandardItem::cut: return "Cu_t";
    case StandardItem::copy: return "_Copy";
    case StandardItem::paste: return "_Paste";
    case StandardItem::select_all: return "Select _All";
    case StandardItem::toggle_fullscreen: return "Toggle Full Screen";
    case StandardItem::minimize: return "_Minimize";
    case StandardItem::maximize: return "Ma_ximize";
    case StandardItem::close_window: return "Close Window";
  }
  // Reached only by a value that is no enumerator. Without a default case, compilers can warn
  // about an item left unlabelled.
  return "";
}

}  // namespace kiv::framework
