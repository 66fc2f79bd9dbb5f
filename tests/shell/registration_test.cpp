// Registering the program as the link handler: the paths a desktop entry can carry, the entry
// read back as the desktop reads it, and a second start that changes nothing writing nothing.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/registration.h"

namespace fs = std::filesystem;
using namespace kiv::shell;

namespace {

// GLib reads the XDG folders once, at its first use: point them at a private folder before that.
const fs::path& home() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/kiv-register-XXXXXX";
    fs::path d = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (d / "system").c_str(), 1);
    return d;
  }();
  return dir;
}
[[maybe_unused]] const fs::path& kHome = home();

const std::vector<std::string> kSchemes = {"kivdesk", "kivnotetaker"};
const std::string kId = "com.example.kivtest";

// A real program at `where` under the test folder: the desktop reads back only entries whose
// program exists.
std::string program(const std::string& where) {
  fs::path p = home() / "programs" / where;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return p.string();
}

fs::path entry_file() { return home() / "data/applications" / (kId + ".desktop"); }

// The program the desktop would start for a link: the entry's Exec read as the desktop reads it.
std::vector<std::string> exec_argv() {
  GKeyFile* kf = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_file(kf, entry_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    std::string e = exec ? exec : "";
    g_free(exec);
    if (e.size() > 3 && e.substr(e.size() - 3) == " %u") e.resize(e.size() - 3);
    for (size_t p = e.find("%%"); p != std::string::npos; p = e.find("%%", p + 1)) e.replace(p, 2, "%");
    gchar** argv = nullptr;
    if (g_shell_parse_argv(e.c_str(), nullptr, &argv, nullptr))
      for (gchar** a = argv; *a; ++a) out.push_back(*a);
    g_strfreev(argv);
  }
  g_key_file_free(kf);
  return out;
}

TEST(Registration, OnlyAPathThatIsPlainTextGoesIntoTheEntry) {
  struct Case {
    const char* name;
    std::string path;
    bool registered;
  } cases[] = {
      {"plain", program("opt/kiv-desk/bin/kiv-desk"), true},
      {"spaces", program("My Programs/kiv desk/bin/kiv-desk"), true},
      {"quotes, dollars, backticks and backslashes", program("a\"b$c`d\\e/bin/kiv-desk"), true},
      {"accented letters", program("agnès/opt/bin/kiv-desk"), true},
      {"a line break adding an Exec line", "/opt/kiv/bin/kiv-desk\nExec=/tmp/evil %u", false},
      {"a carriage return", "/opt/kiv/bin/kiv-desk\r", false},
      {"a tab", "/opt/kiv\t/bin/kiv-desk", false},
      {"an escape character", "/opt/kiv\x1b[31m/bin/kiv-desk", false},
      {"delete", "/opt/kiv\x7f/bin/kiv-desk", false},
      {"a byte that is not UTF-8", "/opt/kiv\xff/bin/kiv-desk", false},
      {"empty", "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(entry_file(), ec);
    auto error = register_link_handler(kId, "Kiv Test", c.path, kSchemes, "");
    if (!c.registered) {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find("not registered as the link handler"), std::string::npos) << *error;
      EXPECT_FALSE(fs::exists(entry_file()));
      continue;
    }
    EXPECT_EQ(error, std::nullopt) << *error;
    EXPECT_EQ(exec_argv(), std::vector<std::string>{c.path});
    struct stat st {};
    ASSERT_EQ(stat(entry_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

TEST(Registration, ASecondStartThatChangesNothingWritesNothing) {
  const std::string path = program("opt/kiv-desk/bin/kiv-desk");
  ASSERT_EQ(register_link_handler(kId, "Kiv Test", path, kSchemes, ""), std::nullopt);
  fs::path mimeapps = home() / "config/mimeapps.list";
  ASSERT_TRUE(defaults_are_ours(mimeapps, kId, kSchemes));
  struct stat entry_before {}, mime_before {};
  ASSERT_EQ(stat(entry_file().c_str(), &entry_before), 0);
  ASSERT_EQ(stat(mimeapps.c_str(), &mime_before), 0);
  // On another thread, as the program does it at start.
  register_link_handler_in_background(kId, "Kiv Test", path, kSchemes, "").join();
  struct stat entry_after {}, mime_after {};
  ASSERT_EQ(stat(entry_file().c_str(), &entry_after), 0);
  ASSERT_EQ(stat(mimeapps.c_str(), &mime_after), 0);
  EXPECT_EQ(entry_after.st_ino, entry_before.st_ino);
  EXPECT_EQ(mime_after.st_ino, mime_before.st_ino);
  // Another handler made the default since: the next start goes through the desktop database.
  std::ofstream(mimeapps) << "[Default Applications]\nx-scheme-handler/kivdesk=other.desktop;\n";
  EXPECT_FALSE(defaults_are_ours(mimeapps, kId, kSchemes));
}

}  // namespace
