#include "shell/registration.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/window_state.h"

namespace kiv::shell {

namespace fs = std::filesystem;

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

namespace {
std::string read_text(const fs::path& p) {
  std::ifstream is(p, std::ios::binary);
  std::stringstream ss;
  ss << is.rdbuf();
  return ss.str();
}
// Writes only when different, so a start that changes nothing touches nothing.
bool write_if_changed(const fs::path& p, const std::string& text) {
  std::error_code ec;
  if (fs::exists(p, ec) && read_text(p) == text) return true;
  return framework::write_file_atomically(p, text);
}
}  // namespace

std::optional<std::string> register_link_handler(const std::string& app_id, const std::string& name,
                                                 const std::string& exec_path, const std::vector<std::string>& schemes,
                                                 const std::string& icon_png) {
  fs::path data = g_get_user_data_dir();
  fs::path entry = data / "applications" / (app_id + ".desktop");
  if (!icon_png.empty()) write_if_changed(data / "icons/hicolor/256x256/apps" / (app_id + ".png"), icon_png);
  if (!write_if_changed(entry, desktop_entry_text(name, exec_path, app_id, schemes)))
    return "cannot write " + entry.string();
  // Others' programs read the entry: it is a plain launcher, not private data.
  std::error_code ec;
  fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return "the desktop entry " + entry.string() + " cannot be read back";
  std::optional<std::string> error;
  for (auto& s : schemes) {
    std::string type = "x-scheme-handler/" + s;
    // Already ours: nothing to write.
    GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
    bool ours = current && g_app_info_get_id(current) && std::string(g_app_info_get_id(current)) == app_id + ".desktop";
    if (current) g_object_unref(current);
    if (ours) continue;
    GError* err = nullptr;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &err)) {
      error = "cannot make Kiv Desk the handler of " + type + ": " + (err ? err->message : "unknown error");
      g_clear_error(&err);
    }
  }
  g_object_unref(info);
  return error;
}

}  // namespace kiv::shell
