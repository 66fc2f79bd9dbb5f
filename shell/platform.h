// What the shell asks of the operating system, behind one small interface: the per-user folders,
// the process's file mode, its own executable, the polite-stop signals and a one-shot timer.
// Linux in shell/linux/platform.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kiv::shell::platform {

// The per-user folders for settings (roaming), data (local) and caches.
std::filesystem::path user_config_dir();
std::filesystem::path user_data_dir();
std::filesystem::path user_cache_dir();
// The working folder of this process (empty when unknown).
std::string current_dir();
// The running program's own file (empty when unknown).
std::filesystem::path executable_path();
// Everything this process creates from now on is the user's alone.
void keep_new_files_private();
// Runs `fn` on the UI loop when the session asks the program to stop (logout, kill, Ctrl-C).
void on_polite_stop(std::function<void()> fn);
// Runs `fn` once on the UI loop after `seconds`.
void after_seconds(unsigned seconds, std::function<void()> fn);

}  // namespace kiv::shell::platform
