// Only the standard library and portable libraries: passes the check.
#include <filesystem>
#include <string>

#include <glib.h>

// A comment may name /proc/self/exe or <unistd.h> freely.
std::string folder() { return std::filesystem::temp_directory_path().string(); }
