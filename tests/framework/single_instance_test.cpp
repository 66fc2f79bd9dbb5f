// Single instance through a lock file and a Unix socket: the second launch hands over its command
// line and working directory; a crashed holder's leftovers do not block a new start.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/single_instance.h"
#include "tests/framework/fake_backend.h"

using namespace kiv::framework;
using kiv::testing::FakeBackend;

namespace {

// A fresh directory for each test keeps the lock and socket files of parallel runs apart. The
// destructor also runs when a failed ASSERT returns early.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/kiv-si-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(SingleInstance, SecondLaunchHandsOverArgumentsAndWorkingDirectory) {
  TempDir dir;
  auto b = std::make_unique<FakeBackend>();
  // The App takes ownership on the next line; the raw pointer stays usable while the App lives.
  FakeBackend* backend = b.get();
  App app(std::move(b));
  std::vector<SecondLaunch> got;
  auto first = std::make_shared<SingleInstance>("test.app", dir.path, [&](App&, const SecondLaunch& l) { got.push_back(l); });
  ASSERT_TRUE(first->acquire());
  app.add_service(first);
  app.build();

  // Both instances live in one process, so acquire has to fail between two objects, not just
  // between two processes.
  SingleInstance second("test.app", dir.path, nullptr);
  EXPECT_FALSE(second.acquire());
  SecondLaunch launch{{"/usr/bin/kiv-desk", "kivnotetaker://start?client_id=x&y=\"quoted\" ünï"}, "/home/someone"};
  EXPECT_TRUE(second.forward(launch));
  ASSERT_TRUE(backend->drain_until([&] { return !got.empty(); }));
  EXPECT_EQ(got[0].args, launch.args);
  EXPECT_EQ(got[0].cwd, launch.cwd);

  // Another app identifier is another instance.
  SingleInstance other("other.app", dir.path, nullptr);
  EXPECT_TRUE(other.acquire());
}

TEST(SingleInstance, LeftoverSocketOfACrashedHolderDoesNotBlock) {
  TempDir dir;
  // A plain file at the socket path and a lock file that nobody holds: their existence alone must
  // not count as a running instance.
  std::ofstream(dir.path / "test.app.sock") << "stale";
  std::ofstream(dir.path / "test.app.lock") << "";
  SingleInstance s("test.app", dir.path, nullptr);
  EXPECT_TRUE(s.acquire());
}

TEST(SingleInstance, ForwardWithoutAListenerGivesUpInTime) {
  TempDir dir;
  SingleInstance s("test.app", dir.path, nullptr);
  auto start = std::chrono::steady_clock::now();
  // Nothing has acquired this directory, so nobody listens. The 5 s bound is loose to spare slow
  // machines.
  EXPECT_FALSE(s.forward({{"a"}, "/"}, 300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SingleInstance, DecodeRefusesMalformedMessages) {
  // Valid JSON of the wrong shape must fail like broken JSON, down to a number inside args.
  for (const char* line : {"", "null", "[]", "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[1],\"cwd\":\"/\"}",
                           "{\"args\":[\"a\"]}", "{\"args\":[\"a\"],\"cwd\":5}", "{not json"})
    EXPECT_FALSE(SingleInstance::decode(line)) << line;
  auto ok = SingleInstance::decode(SingleInstance::encode({{"p", "x"}, "/tmp"}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->args, (std::vector<std::string>{"p", "x"}));
}

}  // namespace
