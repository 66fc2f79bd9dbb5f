// The desktop's side of registering the link handler: the desktop entry and icon in the user's
// data folder, and the default handlers the desktop keeps in mimeapps.list.
#include "shell/registration.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/platform.h"

namespace kiv::shell {

namespace fs = std::filesystem;

namespace {
std::string read_text(const fs::path& p) {
  std::ifstream is(p, std::ios::binary);
  std::stringstream ss;
  ss << is.rdbuf();
  return ss.str();
}
// Writes only when different, so a start that changes nothing touches nothing.
bool write_if_changed(const fs::path& p, const std::string& text, unsigned mode, bool* changed = nullptr) {
  std::error_code ec;
  if (fs::exists(p, ec) && read_text(p) == text) return true;
  if (changed) *changed = true;
  return framework::write_file_atomically(p, text, mode);
}
}  // namespace

bool defaults_are_ours(const std::filesystem::path& mimeapps, const std::string& app_id, const std::vector<std::string>& schemes) {
  GKeyFile* file = g_key_file_new();
  bool ours = g_key_file_load_from_file(file, mimeapps.c_str(), G_KEY_FILE_NONE, nullptr);
  for (size_t i = 0; ours && i < schemes.size(); ++i) {
    gchar** ids = g_key_file_get_string_list(file, "Default Applications", ("x-scheme-handler/" + schemes[i]).c_str(),
                                             nullptr, nullptr);
    ours = ids && ids[0] && app_id + ".desktop" == ids[0];
    g_strfreev(ids);
  }
  g_key_file_free(file);
  return ours;
}

std::optional<std::string> register_link_handler(const std::string& app_id, const std::string& name,
                                                 const std::string& exec_path, const std::vector<std::string>& schemes,
                                                 const std::string& icon_png) {
  // A line break in the path would add lines of its own to the entry (another Exec, say).
  if (auto why = unregistrable_path(exec_path)) return *why + "; not registered as the link handler";
  fs::path data = g_get_user_data_dir();
  fs::path entry = data / "applications" / (app_id + ".desktop");
  if (!icon_png.empty()) write_if_changed(data / "icons/hicolor/256x256/apps" / (app_id + ".png"), icon_png, 0600);
  bool changed = false;
  // Others' programs read the entry: it is a plain launcher, not private data.
  if (!write_if_changed(entry, desktop_entry_text(name, exec_path, app_id, schemes), 0644, &changed))
    return "cannot write " + entry.string();
  // Nothing changed since the last start: skip the desktop database, which reads every entry.
  if (!changed && defaults_are_ours(fs::path(g_get_user_config_dir()) / "mimeapps.list", app_id, schemes))
    return std::nullopt;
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
