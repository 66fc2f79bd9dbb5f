// Registers the program with the desktop as the handler of its link schemes: a desktop entry in
// the user's applications folder that starts the running executable with the link, the product
// icon beside it, and the entry made the default handler of each x-scheme-handler/<scheme>. Then
// `xdg-open 'kivnotetaker://start?…'` starts the program with the link, which a running instance
// receives through the single-instance service. Everything goes to the user's own folders
// (XDG_DATA_HOME, XDG_CONFIG_HOME), never system-wide. The entry's text is built here; the
// folders, the writes and the desktop's default handlers in shell/linux/desktop_registration.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kiv::shell {

// The Exec value for `path` (quoted as desktop entries require) followed by the URL field code.
std::string desktop_exec_line(const std::string& path);
// The desktop entry's text.
std::string desktop_entry_text(const std::string& name, const std::string& exec_path, const std::string& icon_name,
                               const std::vector<std::string>& schemes);

// Why `path` cannot go into a desktop entry (a control character, text that is not UTF-8), or nullopt.
std::optional<std::string> unregistrable_path(const std::string& path);
// Whether the mimeapps.list file names "<app_id>.desktop" first as the default of every scheme.
bool defaults_are_ours(const std::filesystem::path& mimeapps, const std::string& app_id, const std::vector<std::string>& schemes);

// Writes the entry "<app_id>.desktop" and the icon (only when they changed) and makes the entry
// the default handler of every scheme (only when it is not already). Refuses a path that
// unregistrable_path() rejects. Returns the error text, or nullopt.
std::optional<std::string> register_link_handler(const std::string& app_id, const std::string& name,
                                                 const std::string& exec_path, const std::vector<std::string>& schemes,
                                                 const std::string& icon_png);
// The same on a thread of its own ("kiv-register"), so nothing waits for the desktop database
// before the window shows; an error goes to the log as "kiv-link: ...". Joined when destroyed.
std::jthread register_link_handler_in_background(std::string app_id, std::string name, std::string exec_path,
                                                 std::vector<std::string> schemes, std::string icon_png);

}  // namespace kiv::shell
