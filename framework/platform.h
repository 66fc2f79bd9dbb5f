// What the framework asks of the operating system, behind one small interface: private files
// written whole, the folder check that guards them, thread names and starting a helper program.
// Linux in framework/linux/platform.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kiv::framework {

// Whether `dir` is a folder no other user may write to: owned by the user (or root), not writable
// by others, and writable by a group only when that is the user's own group.
bool folder_only_user_writes(const std::filesystem::path& dir);

// Writes text to a new temporary file beside path (an unguessable name, created exclusively, with
// `mode` set on the open file), syncs it and renames it over path. Refuses (false) a folder that
// another user may write to: one owned by someone else, writable by others, or writable by a group
// that is not the user's own.
bool write_file_atomically(const std::filesystem::path& path, const std::string& text, unsigned mode = 0600);

// Names the calling thread as the system's tools show it (at most 15 characters are kept).
void name_this_thread(const std::string& name);

// Starts argv[0] (looked up in PATH) with the other entries as its arguments, each one argument and
// never shell text, without waiting for it and with its output discarded. Whether it started.
bool start_detached(const std::vector<std::string>& argv);

// Waits for the next connection on the listening local socket `listen_fd` and returns it once its
// peer is a process of this user (anyone else's is closed unheard). -1 once `wake_fd` becomes
// readable (the owner is stopping) or the wait itself fails.
int accept_from_this_user(int listen_fd, int wake_fd);

}  // namespace kiv::framework
