#include "shell/registration.h"

#include <glib.h>

#include <cctype>
#include <iostream>

#include "framework/platform.h"

namespace kiv::shell {

std::string desktop_exec_line(const std::string& path) {
  // A plain path goes as it is (xdg-open 1.1 reads the first word literally, quotes included);
  // any other is quoted as the desktop entry format asks.
  bool plain = !path.empty();
  for (unsigned char c : path)
    if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+')) plain = false;
  if (plain) return path + " %u";
  // Inside the quotes, ", `, $ and \ take a backslash; and the entry's own string escaping then
  // doubles every backslash.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  quoted += "\"";
  return quoted + " %u";
}

std::string desktop_entry_text(const std::string& name, const std::string& exec_path, const std::string& icon_name,
                               const std::vector<std::string>& schemes) {
  std::string mime;
  for (auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Comment=Client book, calls and call notes for annuity and life insurance agents\n"
         "Exec=" + desktop_exec_line(exec_path) + "\n"
         "Icon=" + icon_name + "\n"
         "Terminal=false\n"
         "Categories=Office;\n"
         "StartupNotify=true\n"
         "MimeType=" + mime + "\n";
}

std::jthread register_link_handler_in_background(std::string app_id, std::string name, std::string exec_path,
                                                 std::vector<std::string> schemes, std::string icon_png) {
  return std::jthread([=] {
    framework::name_this_thread("kiv-register");
    if (auto error = register_link_handler(app_id, name, exec_path, schemes, icon_png))
      std::cerr << "kiv-link: " << *error << std::endl;
  });
}

std::optional<std::string> unregistrable_path(const std::string& path) {
  if (path.empty()) return "the program's path is empty";
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return "the program's path holds a control character";
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return "the program's path is not UTF-8 text";
  return std::nullopt;
}

}  // namespace kiv::shell
