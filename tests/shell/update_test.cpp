// The update check, verify and install against kiv-standin on loopback, with keys and signatures
// made by the minisign tool at test time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "framework/base64.h"
#include "framework/minisign.h"
#include "framework/semver.h"
#include "shell/update.h"
#include "tests/shell/update_fixture.h"

using namespace kiv::shell;
using namespace kiv::testing;
using kiv::framework::base64_decode;
using kiv::framework::base64_encode;
using nlohmann::json;

namespace {

// Rewrites one line of a base64 .minisig text.
std::string edit_signature(const std::string& b64, const std::function<void(std::vector<std::string>&)>& edit) {
  // Dereferences the decoded value at once, so b64 must be valid base64. The callers pass what
  // sign() returned.
  std::string text = *base64_decode(b64);
  std::vector<std::string> lines;
  std::istringstream is(text);
  // getline drops the newlines and the loop below puts one back after each line, so text that ends
  // in a newline and gets no edit comes back byte for byte. What edit changes is therefore the
  // sole difference from the good signature.
  for (std::string l; std::getline(is, l);) lines.push_back(l);
  edit(lines);
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return base64_encode(out);
}

// Gives each test its own folder, key pairs and server, with 1.1.9 as the running version.
// run_update_check gets settings and pending as arguments, and announced states collect in events,
// so a test can compare what was stored with what was announced.
struct UpdateFixture : ::testing::Test {
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kiv-update-XXXXXX";
    root = mkdtemp(tmpl);
    key = make_key(root, "test");
    // A second valid key that settings never name, for a signature that is well formed but comes
    // from the wrong signer.
    other = make_key(root, "other");
    server = std::make_unique<UpdateServer>(root / "feed");
    // The constructor gives up after 300 waits of 20 ms, about 6 seconds, and leaves the port at
    // 0. Stopping here keeps that port out of the feed address below.
    ASSERT_TRUE(server->up());
    package = root / "kiv-desk-1.2.0.tar.gz";
    std::ofstream(package) << "package bytes \x01\x02\x03";
    settings.config.endpoints = {server->feed_url()};
    settings.config.public_key = key.pub_b64();
    settings.config.current_version = "1.1.9";
    // The callback holds this, so settings and its copies may be used only while the fixture
    // lives.
    settings.announce = [this](const json& s) { events.push_back(s); };
  }
  void TearDown() override {
    // Destroying the server sends SIGTERM and waits for the process to end. It comes before
    // remove_all so that the process is gone when its folder is deleted.
    server.reset();
    fs::remove_all(root);
  }
  fs::path root;
  MinisignKeyFiles key, other;
  std::unique_ptr<UpdateServer> server;
  fs::path package;
  UpdateSettings settings;
  std::vector<json> events;
  PendingUpdate pending;
};

TEST_F(UpdateFixture, ANewerVersionIsDownloadedOnceVerifiedAndAnnouncedOnce) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    // Clears the first pass's result so that the second starts with no version ready. The package
    // bytes stay, and since both passes publish the same file they would match anyway.
    pending.ready_version.reset();
    events.clear();
    // The pass for the legacy form publishes 1.2.1 and the other 1.2.0, so the status also shows
    // which release was taken.
    server->publish(legacy ? "1.2.1" : "1.2.0", package, sign(package, key, legacy));
    EXPECT_EQ(run_update_check(settings, pending), std::nullopt);
    EXPECT_EQ(pending.status(), json({{"state", "ready"}, {"version", legacy ? "1.2.1" : "1.2.0"}}));
    EXPECT_EQ(pending.package, slurp(package));
    // The same version again: no second download, no second event.
    EXPECT_EQ(run_update_check(settings, pending), std::nullopt);
    EXPECT_EQ(events, std::vector<json>({{{"state", "ready"}, {"version", legacy ? "1.2.1" : "1.2.0"}}}));
  }
  json stats = server->stats();
  // The server counts by file name and both versions use the same file. Two passes with one
  // download each give 2, while a repeated download in the second check of each pass would give 4.
  EXPECT_EQ(stats["downloads"]["kiv-desk-1.2.0.tar.gz"], 2) << stats;  // once per version published
  EXPECT_EQ(stats["accept"], "application/octet-stream");
}

TEST_F(UpdateFixture, NothingNewerMeansNoDownload) {
  // Measured against 1.1.9, these are the same version, older ones, a pre-release that sorts
  // before its release, and two spellings that differ by a v prefix or build metadata, which don't
  // count in the order. The packages are correctly signed, so a bad signature can't be what holds
  // the update back.
  for (const char* v : {"1.1.9", "1.1.8", "1.1.9-rc.1", "v1.1.9", "1.1.9+build.7", "0.9.0"}) {
    server->publish(v, package, sign(package, key));
    EXPECT_EQ(run_update_check(settings, pending), std::nullopt) << v;
  }
  EXPECT_EQ(pending.status(), json({{"state", "none"}, {"version", nullptr}}));
  EXPECT_TRUE(events.empty());
  // An empty object means that no package was requested at all, which is stronger than finding
  // nothing pending.
  EXPECT_EQ(server->stats()["downloads"], json::object());
}

TEST_F(UpdateFixture, ASignatureThatFailsStoresNothingAndKeepsTheStatus) {
  // An earlier verified update is pending; a bad newer one must not replace it.
  server->publish("1.2.0", package, sign(package, key));
  ASSERT_EQ(run_update_check(settings, pending), std::nullopt);
  fs::path elsewhere = root / "other.bin";
  std::ofstream(elsewhere) << "not the package";
  std::string good = sign(package, key);
  struct Case {
    const char* name;
    std::string signature;
    const char* needle;
  } cases[] = {
      {"signature of other bytes", sign(elsewhere, key), "does not match the package"},
      {"another key", sign(package, other), "another key"},
      {"unknown algorithm", edit_signature(good,
                                           [](auto& l) {
                                             // The decoded signature line begins with the
                                             // two-letter algorithm id, Ed or ED. Overwriting just
                                             // these bytes leaves the length and the base64 form
                                             // valid.
                                             auto raw = *base64_decode(l[1]);
                                             raw[0] = 'X';
                                             raw[1] = 'x';
                                             l[1] = base64_encode(raw);
                                           }),
       "unknown algorithm"},
      {"tampered trusted comment", edit_signature(good, [](auto& l) { l[2] = "trusted comment: timestamp:1\tfile:evil"; }),
       "trusted comment"},
      {"truncated file", edit_signature(good, [](auto& l) { l.resize(2); }), "four lines"},
      {"not base64", "%%%", "not base64"},
  };
  for (auto& c : cases) {
    // 1.3.0 is newer than both the running 1.1.9 and the pending 1.2.0, so the version can't end
    // the check before the signature is looked at.
    server->publish("1.3.0", package, c.signature);
    auto error = run_update_check(settings, pending);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_NE(error->find(c.needle), std::string::npos) << c.name << ": " << *error;
    // Both releases carry the same bytes, so it is the version here that tells which one is
    // pending.
    EXPECT_EQ(pending.status(), json({{"state", "ready"}, {"version", "1.2.0"}})) << c.name;
    EXPECT_EQ(pending.package, slurp(package)) << c.name;
  }
  // The one event belongs to 1.2.0; the six failed checks add none.
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(UpdateFixture, FeedErrorsEndTheCheckWithTheirText) {
  struct Case {
    // With nullopt the configured feed is read and the text in feed is what fails. With a string,
    // that address itself is at fault and the served feed is left empty.
    std::optional<std::string> override_feed;
    std::string feed;
    std::string needle;
  } cases[] = {
      {std::string("not a url"), "", "KIV_UPDATE_FEED: "},
      {std::string("/kiv-desktop/latest.json"), "", "KIV_UPDATE_FEED: "},
      {std::string("ftp://127.0.0.1/latest.json"), "", "http or https"},
      {std::nullopt, "{not json", "not a JSON object"},
      {std::nullopt, R"({"version": "soon"})", "not a semantic version"},
      {std::nullopt, R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": "https://x/y", "signature": "s"}}})",
       "no package for linux-x86_64"},
      {std::nullopt, R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "https://x/y"}}})", "lacks its url or signature"},
      {std::nullopt, R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd", "signature": "s"}}})",
       "not an http or https address"},
  };
  for (auto& c : cases) {
    server->write_feed(c.feed);
    // Works on a copy so that one case's override doesn't reach the next case or the checks after
    // the loop.
    UpdateSettings s = settings;
    s.feed_override = c.override_feed;
    auto error = run_update_check(s, pending);
    ASSERT_TRUE(error.has_value()) << c.feed;
    EXPECT_NE(error->find(c.needle), std::string::npos) << *error;
  }
  // A package that is not there.
  server->write_feed(json({{"version", "2.0.0"},
                           {"platforms", {{"linux-x86_64", {{"url", server->origin() + "/kiv-desktop/packages/gone.tar.gz"}, {"signature", "x"}}}}}})
                         .dump());
  // Compares the whole message, not a part of it. The signature "x" is no valid one, so this text
  // also shows that the failed download is reported before the signature is judged.
  EXPECT_EQ(run_update_check(settings, pending), "Download request failed with status: 404");
  // An empty override leaves the configured feed.
  server->publish("1.2.0", package, sign(package, key));
  settings.feed_override = "";
  EXPECT_EQ(run_update_check(settings, pending), std::nullopt);
  EXPECT_EQ(pending.status()["version"], "1.2.0");
  EXPECT_EQ(pending.package, slurp(package));
}

TEST(SemVer, OrdersReleasesAndPreReleases) {
  using kiv::framework::SemVer;
  // Neighbours differ by one ordering rule at a time: a numeric identifier sorts below a word
  // (alpha.1 before alpha.beta), numbers compare by value (beta.2 before beta.11, 1.1.9 before
  // 1.1.10), and a pre-release sorts before its release.
  const char* ascending[] = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.9", "1.1.10", "1.2.0", "10.0.0"};
  // The 14 entries give 13 neighbouring pairs. Writing i + 1 in the condition keeps the second
  // index inside the array.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(SemVer::compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(SemVer::compare(*b, *a), 0);
  }
  EXPECT_EQ(SemVer::compare(*SemVer::parse("1.2.3+build.1"), *SemVer::parse("v1.2.3")), 0);
  // Covers missing and surplus parts, leading zeros in the core and in a numeric pre-release
  // identifier, empty identifiers, letters and a sign.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", "a.b.c", "1.2.3-beta..1", "-1.2.3"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

// --- installing ---

struct InstallFixture : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/kiv-install-XXXXXX";
    root = mkdtemp(tmpl);
    // The copy sits in a folder of its own below root, so its parent holds nothing else and
    // leftovers() can count any sibling as a remnant. The scripts and archives stay in root,
    // outside that folder.
    prefix = root / "opt/kiv-desk";
    fs::path old_program = root / "old.sh", new_program = root / "new.sh";
    // Small scripts serve as the program. Their text holds the version, so reading the installed
    // file tells which copy is in place without running it.
    std::ofstream(old_program) << "#!/bin/sh\necho 1.1.9\n";
    std::ofstream(new_program) << "#!/bin/sh\necho 1.2.0\n";
    make_installed_tree(prefix, old_program);
    make_installed_tree(root / "new-tree", new_program);
    make_package(root / "new-tree", root / "good.tar.gz");
  }
  void TearDown() override { fs::remove_all(root); }
  std::string installed() { return slurp(prefix / "bin/kiv-desk"); }
  // Nothing left beside the installed copy.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(prefix.parent_path()))
      if (e.path() != prefix) out.push_back(e.path().filename());
    return out;
  }
  fs::path root, prefix;
};

TEST_F(InstallFixture, APackageIsSwappedInAndTheOldCopyRemoved) {
  EXPECT_EQ(install_package(slurp(root / "good.tar.gz"), prefix), std::nullopt);
  EXPECT_NE(installed().find("1.2.0"), std::string::npos);
  // The execute permission has to survive packing, unpacking and the swap, or the new program
  // couldn't be started.
  EXPECT_EQ(access((prefix / "bin/kiv-desk").c_str(), X_OK), 0);
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(InstallFixture, AFailedInstallLeavesTheOldProgramWorking) {
  // This tree has a share folder but no bin/kiv-desk, so it makes a sound archive that unpacks and
  // fails at the later look for the program.
  fs::create_directories(root / "empty-tree/share");
  make_package(root / "empty-tree", root / "empty.tar.gz");
  std::string good = slurp(root / "good.tar.gz");
  struct Case {
    const char* name;
    std::string package;
    const char* needle;
  } cases[] = {
      {"not an archive", "just bytes", "cannot unpack"},
      {"cut short", good.substr(0, good.size() / 2), "cannot unpack"},
      {"no program inside", slurp(root / "empty.tar.gz"), "no installed program"},
  };
  for (auto& c : cases) {
    auto error = install_package(c.package, prefix);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_NE(error->find(c.needle), std::string::npos) << c.name << ": " << *error;
    EXPECT_NE(installed().find("1.1.9"), std::string::npos) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name << ::testing::PrintToString(leftovers());
  }
  // A folder that cannot take the swap (its parent is read-only) keeps the old copy too.
  if (geteuid() != 0) {
    // Without write permission on the parent, entries in it can't be created or renamed. Root
    // ignores these permission bits, hence the check of the user id above.
    fs::permissions(prefix.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(install_package(good, prefix).has_value());
    // Write permission must be back before TearDown, since remove_all couldn't delete the entries
    // of a read-only folder.
    fs::permissions(prefix.parent_path(), fs::perms::owner_all);
    EXPECT_NE(installed().find("1.1.9"), std::string::npos);
  }
}

TEST_F(InstallFixture, TheExitRuleInstallsOnlyWithoutASessionOrAHold) {
  struct Case {
    bool session, held, installs;
  } cases[] = {{true, false, false}, {false, true, false}, {true, true, false}, {false, false, true}};
  // The installing case has to stay last. The fixture is shared by the loop, and once 1.2.0 is in
  // place the check for the old copy would fail in any later case that expects no install.
  for (auto& c : cases) {
    PendingUpdate pending;
    pending.ready_version = "1.2.0";
    pending.package = slurp(root / "good.tar.gz");
    EXPECT_EQ(install_at_exit(pending, c.session, c.held, prefix / "bin/kiv-desk"), c.installs);
    EXPECT_EQ(installed().find("1.2.0") != std::string::npos, c.installs);
    // Left alone, the update stays pending for the rest of the process.
    EXPECT_EQ(pending.ready_version.has_value(), !c.installs);
  }
  // Nothing pending: nothing to do.
  PendingUpdate none;
  EXPECT_FALSE(install_at_exit(none, false, false, prefix / "bin/kiv-desk"));
}

TEST_F(InstallFixture, ABuildFolderIsNeverSwappedOut) {
  std::string why;
  // The reason comes back through why, while the result itself is just empty.
  EXPECT_FALSE(installed_prefix(std::string(KIV_BINARY_DIR) + "/shell/kiv-desk", &why));
  EXPECT_NE(why.find("installed copy"), std::string::npos) << why;
  // The expected path is resolved with canonical because the returned prefix has its symbolic
  // links resolved, which matters where the temporary folder is reached through one.
  EXPECT_EQ(installed_prefix(prefix / "bin/kiv-desk", &why), fs::canonical(prefix));
  PendingUpdate pending;
  pending.ready_version = "1.2.0";
  pending.package = slurp(root / "good.tar.gz");
  // A verified update is ready and neither a session nor a hold stands in the way, so the
  // program's location is the one thing left to refuse the install.
  EXPECT_FALSE(install_at_exit(pending, false, false, std::string(KIV_BINARY_DIR) + "/shell/kiv-desk"));
}

}  // namespace
