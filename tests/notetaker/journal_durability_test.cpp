// The journal's crash safety rests on the order of its system calls: a file's data is forced to
// disk before it is renamed over the old one, and a directory is forced after an entry in it is
// renamed or created. This test program puts its own fsync and rename in front of the C
// library's (the journal is linked into it statically), records every call with the path it
// touched, and checks the order.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "notetaker/journal.h"
#include "tests/support/test_util.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_calls;

std::string path_of(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "?";
}

void record(std::string call) {
  std::lock_guard lock(g_mu);
  g_calls.push_back(std::move(call));
}

std::vector<std::string> take_calls() {
  std::lock_guard lock(g_mu);
  return std::exchange(g_calls, {});
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  record("fsync " + path_of(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  record("rename " + std::string(from) + " -> " + to);
  return real(from, to);
}

namespace kiv::notetaker {
namespace {
namespace fs = std::filesystem;

// Index of the first call that starts with `prefix`, or -1.
long find(const std::vector<std::string>& calls, const std::string& prefix, long from = 0) {
  for (long i = from; i < static_cast<long>(calls.size()); ++i)
    if (calls[static_cast<size_t>(i)].rfind(prefix, 0) == 0) return i;
  return -1;
}

std::string dump(const std::vector<std::string>& calls) {
  std::string s;
  for (const auto& c : calls) s += "  " + c + "\n";
  return s;
}

TEST(JournalDurability, AtomicWritesForceDataBeforeTheRenameAndTheFolderAfterIt) {
  kiv::test::TempDir tmp;
  const fs::path dir = fs::canonical(tmp.path());
  take_calls();
  ASSERT_TRUE(atomic_write_json(dir / "a" / "session.json", Json{{"x", 1}}));
  auto calls = take_calls();
  const long rename_at = find(calls, "rename " + (dir / "a").string() + "/.session.json.");
  ASSERT_GE(rename_at, 0) << dump(calls);
  const std::string tmp_path = calls[static_cast<size_t>(rename_at)].substr(7, calls[static_cast<size_t>(rename_at)].find(" -> ") - 7);
  const long data_sync = find(calls, "fsync " + tmp_path);
  ASSERT_GE(data_sync, 0) << dump(calls);
  EXPECT_LT(data_sync, rename_at) << dump(calls);
  const long dir_sync = find(calls, "fsync " + (dir / "a").string(), rename_at + 1);
  EXPECT_GT(dir_sync, rename_at) << dump(calls);
}

TEST(JournalDurability, NewLineFilesAndArchivedPartsReachTheFolderOnDisk) {
  kiv::test::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path()) / "Notetaker";
  Journal journal([&] { return root; });
  journal.open("s", nullptr);
  take_calls();
  journal.append(TranscriptLine{0, Side::You, "hello", true, 0});
  auto calls = take_calls();
  // The record is forced, and so is the directory that got the new file.
  EXPECT_GE(find(calls, "fsync " + (root / "s" / "lines.jsonl").string()), 0) << dump(calls);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "fsync " + (root / "s").string()), calls.end()) << dump(calls);

  journal.open("other", nullptr);
  take_calls();
  journal.open("s", nullptr);  // archives lines.jsonl as part 1
  calls = take_calls();
  const long moved = find(calls, "rename " + (root / "s" / "lines.jsonl").string() + " -> " +
                                     (root / "s" / "lines.part1.jsonl").string());
  ASSERT_GE(moved, 0) << dump(calls);
  auto after = std::find(calls.begin() + moved, calls.end(), "fsync " + (root / "s").string());
  EXPECT_NE(after, calls.end()) << dump(calls);
}

// Done deletes the session's folder; the deletion reaches the disk only when the journal root (the
// folder that held it) is forced.
TEST(JournalDurability, DoneForcesTheJournalRootAfterDeletingTheSession) {
  kiv::test::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path()) / "Notetaker";
  Journal journal([&] { return root; });
  journal.open("s", nullptr);
  journal.append(TranscriptLine{0, Side::You, "hello", true, 0});
  ASSERT_TRUE(journal.stop("s"));
  take_calls();
  ASSERT_TRUE(journal.done("s"));
  auto calls = take_calls();
  EXPECT_FALSE(fs::exists(root / "s"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "fsync " + root.string()), calls.end()) << dump(calls);
}

}  // namespace
}  // namespace kiv::notetaker
