// The atomic file write under planted links and folders other users may write to: it never
// follows a link, never writes through a shared folder, and sets the mode on the open file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "framework/window_state.h"

namespace fs = std::filesystem;
using kiv::framework::write_file_atomically;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream is(p, std::ios::binary);
  std::stringstream ss;
  ss << is.rdbuf();
  return ss.str();
}

struct Planted {
  const char* name;
  std::function<bool(const fs::path& dir, const fs::path& victim)> plant;  // false: cannot be set up here
  bool written;
};

TEST(AtomicWrite, NoPlantedLinkIsFollowedAndNoSharedFolderIsUsed) {
  const uid_t nobody = 65534;
  const bool root = geteuid() == 0;
  Planted cases[] = {
      {"nothing planted", [](auto&, auto&) { return true; }, true},
      {"a link at the old fixed temporary name",
       [](const fs::path& d, const fs::path& v) {
         fs::create_symlink(v, d / "state.json.tmp");
         return true;
       },
       true},
      {"a link at the target itself",
       [](const fs::path& d, const fs::path& v) {
         fs::create_symlink(v, d / "state.json");
         return true;
       },
       true},
      {"a folder anyone may write to", [](const fs::path& d, auto&) { return chmod(d.c_str(), 0777) == 0; }, false},
      {"a shared folder with the sticky bit, like /tmp", [](const fs::path& d, auto&) { return chmod(d.c_str(), 01777) == 0; },
       false},
      {"a folder of the user's own group, group-writable", [](const fs::path& d, auto&) { return chmod(d.c_str(), 0770) == 0; },
       true},
      {"a folder writable by another group",
       [&](const fs::path& d, auto&) { return root && chown(d.c_str(), geteuid(), nobody) == 0 && chmod(d.c_str(), 0770) == 0; },
       false},
      {"a folder of another user",
       [&](const fs::path& d, auto&) { return root && chown(d.c_str(), nobody, nobody) == 0 && chmod(d.c_str(), 0755) == 0; },
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/kiv-atomic-XXXXXX";
    fs::path root_dir = mkdtemp(tmpl);
    fs::path dir = root_dir / "data", victim = root_dir / "victim";
    fs::create_directories(dir);
    chmod(dir.c_str(), 0700);
    std::ofstream(victim) << "precious";
    if (!c.plant(dir, victim)) {
      fs::remove_all(root_dir);
      continue;  // needs root to hand the folder to another user
    }
    EXPECT_EQ(write_file_atomically(dir / "state.json", "{\"new\":1}"), c.written);
    EXPECT_EQ(slurp(victim), "precious");
    struct stat st {};
    if (c.written) {
      ASSERT_EQ(lstat((dir / "state.json").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(slurp(dir / "state.json"), "{\"new\":1}");
    } else {
      EXPECT_NE(lstat((dir / "state.json").c_str(), &st), 0);
    }
    // No temporary file is left behind (the planted link stays where it was).
    for (auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename();
      EXPECT_TRUE(n == "state.json" || n == "state.json.tmp") << n;
    }
    fs::remove_all(root_dir);
  }
}

// The mode is the one asked for, whatever the process umask.
TEST(AtomicWrite, TheModeIsSetOnTheOpenFileWhateverTheUmask) {
  char tmpl[] = "/tmp/kiv-atomic-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  struct Case {
    mode_t umask_value;
    unsigned mode;
  } cases[] = {{077, 0644}, {0, 0600}, {022, 0600}, {077, 0755}};
  for (auto& c : cases) {
    mode_t old = umask(c.umask_value);
    ASSERT_TRUE(write_file_atomically(dir / "f", "x", c.mode));
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.umask_value;
  }
  fs::remove_all(dir);
}

}  // namespace
