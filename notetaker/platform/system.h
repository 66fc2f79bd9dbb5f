// Small operating-system services the note-taker's portable code uses: environment, paths as
// UTF-8 text, thread names, the process id and the file calls that keep journals and models safe
// on disk. One implementation per platform (linux/system.cpp, windows/system.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::notetaker::os {

// An environment variable as UTF-8 text; nothing when it is unset.
std::optional<std::string> env(const char* name);

// Paths from and to UTF-8 text. On Windows paths are UTF-16 and narrow text would otherwise go
// through the ANSI code page, which cannot hold every user name.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);
// Nothing when the path holds something that is not text (an invalid UTF-8 byte on Linux, a lone
// surrogate on Windows).
std::optional<std::string> path_to_utf8_checked(const std::filesystem::path& path);

// Names the calling thread (shortened to what the system allows).
void set_thread_name(const std::string& name);

std::uint64_t process_id();

// Files as small integer handles; new files are private to the user. Every call reports failure through its result; error_text()
// describes the last failure of the calling thread.
// CreateNew: the file must not exist yet (a link planted at its name is not followed), in a
// folder no other user may write to.
enum class OpenMode { Append, Truncate, CreateNew };
int open_for_writing(const std::filesystem::path& path, OpenMode mode);
int open_for_reading(const std::filesystem::path& path);
bool write_all(int fd, const char* data, std::size_t size);
// -1 on error, 0 at the end of the file.
long long read_some(int fd, char* data, std::size_t size);
// Forces the file's data to the disk.
bool sync(int fd);
bool close(int fd);
// Renames `from` over `to`, replacing an existing `to`, and returns only once the rename is on disk
// where the system can tell.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
bool remove_file(const std::filesystem::path& path);
// Forces a directory's entries (a rename, a new file) to disk where the system needs that; errors
// are ignored, as for every journal file operation.
void sync_dir(const std::filesystem::path& dir);
// Creates `dir` and its missing parents, private to the user (journals hold call transcripts), each
// new entry forced into its parent.
void make_private_dirs(const std::filesystem::path& dir);
std::string error_text();

// Where the data folder `name` goes when no variable names one: on POSIX the account's home
// folder from the user database (HOME/.local/share/name), else private_temp_dir; on Windows the
// user's temporary folder/name.
std::filesystem::path fallback_data_dir(const std::string& name);
// A folder in `temp_root` private to this user: "name-UID", created 0700, or used when it is a real
// folder of this user that nobody else may write to. One planted by another user (or a link, or
// one others may write to) is refused and "name-UID-1", "-2", ... tried instead. Empty when none
// can be made.
std::filesystem::path private_temp_dir(const std::filesystem::path& temp_root, const std::string& name);

}  // namespace kiv::notetaker::os
