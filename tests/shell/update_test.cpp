// The update check, verify and install against kiv-standin on loopback, with keys and signatures
// made by the minisign tool at test time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <httplib.h>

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
  // The text has four lines: an untrusted comment, the base64 signature, the trusted comment, and
  // the base64 signature that covers the trusted comment. The callback gets them without line ends
  // and may change or drop lines; each remaining one gets its line end back before encoding.
  std::string text = *base64_decode(b64);
  std::vector<std::string> lines;
  std::istringstream is(text);
  for (std::string l; std::getline(is, l);) lines.push_back(l);
  edit(lines);
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return base64_encode(out);
}

// Checks share one pending update, one list of announced events and one server, so what an earlier
// check stored is still there for the next one in the same test. Tests that need a clean start
// reset these or use their own PendingUpdate.
struct UpdateFixture : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/kiv-update-XXXXXX";
    root = mkdtemp(tmpl);
    // Two key pairs: the settings trust the first, and the second makes signatures that are well
    // formed but come from the wrong signer.
    key = make_key(root, "test");
    other = make_key(root, "other");
    server = std::make_unique<UpdateServer>(root / "feed");
    // A failed assertion here ends the set-up and the test body is not run. The server's
    // constructor has by then waited up to 300 times 20 ms, about 6 seconds, for its port to
    // appear.
    ASSERT_TRUE(server->up());
    package = root / "kiv-desk-1.2.0.tar.gz";
    // These bytes are no archive. The check compares and stores them without unpacking, so any
    // content will do; the install tests below use real packages.
    std::ofstream(package) << "package bytes \x01\x02\x03";
    // The port is picked when the server starts, so the address can only be filled in afterwards.
    settings.config.endpoints = {server->feed_url()};
    settings.config.public_key = key.pub_b64();
    // The version that counts as running: in these tests 1.2.0 is newer and 1.1.8 is not.
    settings.config.current_version = "1.1.9";
    settings.announce = [this](const json& s) { events.push_back(s); };
  }
  void TearDown() override {
    // The server goes first: its destructor stops the process and waits for it, so nothing is
    // still serving from the folder when it is deleted.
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

// Both signature forms go through the same steps: the plain one, marked Ed, and the prehashed one,
// marked ED.
TEST_F(UpdateFixture, ANewerVersionIsDownloadedOnceVerifiedAndAnnouncedOnce) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    // Clearing the version puts the state back to none, so the second pass starts without an
    // update pending. The package bytes stay, but the next download replaces them.
    pending.ready_version.reset();
    events.clear();
    // The file keeps its name in both passes while the version differs. The signature is made anew
    // each time because its trusted comment names the version.
    server->publish(legacy ? "1.2.1" : "1.2.0", package, sign(package, key, legacy ? "1.2.1" : "1.2.0", legacy));
    EXPECT_EQ(run_update_check(settings, pending), std::nullopt);
    EXPECT_EQ(pending.status(), json({{"state", "ready"}, {"version", legacy ? "1.2.1" : "1.2.0"}}));
    EXPECT_EQ(pending.package, slurp(package));
    // The same version again: no second download, no second event.
    EXPECT_EQ(run_update_check(settings, pending), std::nullopt);
    // Two checks ran in this pass but there is a single event, so the second check found the
    // version already pending and stayed silent.
    EXPECT_EQ(events, std::vector<json>({{{"state", "ready"}, {"version", legacy ? "1.2.1" : "1.2.0"}}}));
  }
  json stats = server->stats();
  // Two passes with two checks each would give 4 if the repeated checks fetched the package again.
  EXPECT_EQ(stats["downloads"]["kiv-desk-1.2.0.tar.gz"], 2) << stats;  // once per version published
  EXPECT_EQ(stats["accept"], "application/octet-stream");
}

// Each package is properly signed for the version announced, so the version comparison alone stops
// the download. 1.1.9-rc.1 sorts before 1.1.9, while the leading v and the build part after the
// plus sign make no difference, which leaves those two equal to the running version.
TEST_F(UpdateFixture, NothingNewerMeansNoDownload) {
  for (const char* v : {"1.1.9", "1.1.8", "1.1.9-rc.1", "v1.1.9", "1.1.9+build.7", "0.9.0"}) {
    server->publish(v, package, sign(package, key, v));
    EXPECT_EQ(run_update_check(settings, pending), std::nullopt) << v;
  }
  EXPECT_EQ(pending.status(), json({{"state", "none"}, {"version", nullptr}}));
  EXPECT_TRUE(events.empty());
  // An empty object means the package was not requested at all, not merely thrown away after the
  // fetch.
  EXPECT_EQ(server->stats()["downloads"], json::object());
}

TEST_F(UpdateFixture, ASignatureThatFailsStoresNothingAndKeepsTheStatus) {
  // An earlier verified update is pending; a bad newer one must not replace it.
  server->publish("1.2.0", package, sign(package, key, "1.2.0"));
  // The cases below compare against this stored update, so the test cannot go on without it.
  ASSERT_EQ(run_update_check(settings, pending), std::nullopt);
  fs::path elsewhere = root / "other.bin";
  std::ofstream(elsewhere) << "not the package";
  // Correctly signed for 1.3.0, so in the edited cases the edit itself is the one thing wrong.
  std::string good = sign(package, key, "1.3.0");
  struct Case {
    const char* name;
    std::string signature;
    const char* needle;
  } cases[] = {
      {"signature of other bytes", sign(elsewhere, key, "1.3.0"), "does not match the package"},
      {"another key", sign(package, other, "1.3.0"), "another key"},
      {"unknown algorithm", edit_signature(good,
                                           [](auto& l) {
                                             // The decoded signature line starts with the two
                                             // letters that name the algorithm. Only those are
                                             // overwritten; the key id behind them still matches,
                                             // so the error has to be about the algorithm.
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
    // 1.3.0 is newer than both the running 1.1.9 and the pending 1.2.0, so the check gets as far
    // as the signature each time.
    server->publish("1.3.0", package, c.signature);
    auto error = run_update_check(settings, pending);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_NE(error->find(c.needle), std::string::npos) << c.name << ": " << *error;
    // Version and bytes are checked together: a half-done replacement would leave the old version
    // beside the new package, or the reverse.
    EXPECT_EQ(pending.status(), json({{"state", "ready"}, {"version", "1.2.0"}})) << c.name;
    EXPECT_EQ(pending.package, slurp(package)) << c.name;
  }
  // The one event is from the 1.2.0 update at the start; failed checks announce nothing.
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(UpdateFixture, FeedErrorsEndTheCheckWithTheirText) {
  struct Case {
    // When set, it replaces the configured endpoint, and the feed text of the case plays no part.
    // 127.0.0.1.example.com shows that a host which merely begins like a loopback address does not
    // pass as one.
    std::optional<std::string> override_feed;
    std::string feed;
    std::string needle;
  } cases[] = {
      {std::string("not a url"), "", "KIV_UPDATE_FEED: "},
      {std::string("/kiv-desktop/latest.json"), "", "KIV_UPDATE_FEED: "},
      {std::string("ftp://127.0.0.1/latest.json"), "", "http or https"},
      {std::string("http://updates.example.com/kiv-desktop/latest.json"), "", "must be an https address"},
      {std::string("http://127.0.0.1.example.com/latest.json"), "", "must be an https address"},
      {std::nullopt, "{not json", "not a JSON object"},
      {std::nullopt, R"({"version": "soon"})", "not a semantic version"},
      {std::nullopt, R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": "https://x/y", "signature": "s"}}})",
       "no package for linux-x86_64"},
      {std::nullopt, R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "https://x/y"}}})", "lacks its url or signature"},
      {std::nullopt, R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd", "signature": "s"}}})",
       "not an http or https address"},
      {std::nullopt, R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "http://example.com/p.tar.gz", "signature": "s"}}})",
       "must be https"},
  };
  for (auto& c : cases) {
    server->write_feed(c.feed);
    // Working on a copy keeps an override from reaching the next case or the checks after the
    // loop.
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
  // The package address is on loopback and passes the address rules, so the error comes from the
  // download itself.
  EXPECT_EQ(run_update_check(settings, pending), "Download request failed with status: 404");
  // An empty override leaves the configured feed.
  server->publish("1.2.0", package, sign(package, key, "1.2.0"));
  // Empty is treated like unset, so the check succeeds against the feed in the settings.
  settings.feed_override = "";
  EXPECT_EQ(run_update_check(settings, pending), std::nullopt);
  EXPECT_EQ(pending.status()["version"], "1.2.0");
  EXPECT_EQ(pending.package, slurp(package));
}

// What the signature binds: the version a package installs is the one it was signed as, equal to
// the feed's and newer than the running one, under the file name it was signed for. A feed that
// points a new version number at an older genuine package is refused.
TEST_F(UpdateFixture, TheSignedReleaseMustBeTheOneTheFeedAnnounces) {
  // The name the signed comment has to carry, taken from the file that is published.
  const std::string name = package.filename().string();
  // The package bytes and the key are right in each case; only the signed comment and the
  // announced version vary. Versions are matched as text here: v1.2.0 is refused for 1.2.0,
  // although SemVer::compare treats the two as equal.
  struct Case {
    const char* name;
    std::string feed_version;
    std::string comment;
    const char* needle;  // nullptr: installs
  } cases[] = {
      {"signed as announced", "1.2.0", "timestamp:1\tfile:" + name + " version:1.2.0", nullptr},
      {"tab separated, other words", "1.2.0", "timestamp:1\tfile:" + name + "\tversion:1.2.0\thashed", nullptr},
      {"older package under a newer number", "9.9.9", "timestamp:1\tfile:" + name + " version:1.1.0",
       "signed as version 1.1.0 but the feed announces 9.9.9"},
      {"the running version re-announced as newer", "1.2.0", "file:" + name + " version:1.1.9",
       "signed as version 1.1.9"},
      {"a release signed before versions were bound", "1.2.0", "timestamp:1\tfile:" + name, "names no version"},
      {"version spelled differently", "1.2.0", "file:" + name + " version:v1.2.0", "signed as version v1.2.0"},
      {"version as a prefix", "1.2.0", "file:" + name + " version:1.2.0.1", "signed as version 1.2.0.1"},
      {"two versions", "1.2.0", "file:" + name + " version:1.2.0 version:1.1.0", "repeats a field"},
      {"another file of the release", "1.2.0", "file:kiv-desk-setup.exe version:1.2.0", "signed as file kiv-desk-setup.exe"},
      {"no file", "1.2.0", "version:1.2.0", "signed as file (none)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record per case. With a shared one the first case would leave 1.2.0 pending, and later
    // cases announcing 1.2.0 could end early as already downloaded.
    PendingUpdate fresh;
    events.clear();
    server->publish(c.feed_version, package, sign_with_comment(package, key, c.comment));
    auto error = run_update_check(settings, fresh);
    if (!c.needle) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(fresh.status(), json({{"state", "ready"}, {"version", c.feed_version}}));
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.needle), std::string::npos) << *error;
    EXPECT_EQ(fresh.status(), json({{"state", "none"}, {"version", nullptr}}));
    // A package refused for its comment is not announced either, although its signature is
    // genuine.
    EXPECT_TRUE(events.empty());
  }
}

// Plain http reaches only this machine: a redirect from the loopback feed to a plain http host
// elsewhere is refused before it is followed; one to another loopback address is followed.
TEST_F(UpdateFixture, EveryRedirectMustBeHttpsOrLoopback) {
  // A second server that does nothing but redirect, so the first hop is on loopback and the rule
  // is tested on the address it points to.
  httplib::Server hop;
  std::atomic<int> hits{0};
  // The handlers use this by reference from the server's threads, so it has to live until the
  // server is stopped and joined.
  std::string feed = server->feed_url();
  hop.Get("/to-elsewhere", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_redirect("http://updates.example.com/kiv-desktop/latest.json");
  });
  hop.Get("/to-loopback", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_redirect(feed);
  });
  hop.Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    // Pointing back at itself, this can end only through the client's limit on redirects.
    res.set_redirect("/loop");
  });
  // Binding before the thread starts makes the port known here; listening then blocks, which is
  // why it gets a thread of its own.
  int port = hop.bind_to_any_port("127.0.0.1");
  std::thread t([&] { hop.listen_after_bind(); });
  // Waits until the server accepts requests, at most 500 times 10 ms, or 5 seconds.
  for (int i = 0; i < 500 && !hop.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The target of the loopback redirect: following it has to lead to a complete, valid update.
  server->publish("1.2.0", package, sign(package, key, "1.2.0"));
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string feed;
    const char* needle;
  } cases[] = {
      {origin + "/to-elsewhere", "refused an address that is neither https nor plain http to this machine: http://updates.example.com"},
      {origin + "/loop", "too many redirects"},
      {origin + "/to-loopback", nullptr},
  };
  // The pending record is shared, so the case that succeeds stands last and the refusals run with
  // nothing pending.
  for (auto& c : cases) {
    SCOPED_TRACE(c.feed);
    settings.config.endpoints = {c.feed};
    auto error = run_update_check(settings, pending);
    if (c.needle) {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(c.needle), std::string::npos) << *error;
    } else {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(pending.status()["version"], "1.2.0");
    }
  }
  // Stopping the server makes the listening call return; without it the join would wait for ever.
  hop.stop();
  t.join();
}

TEST(Loopback, OnlyThisMachinesAddressesCount) {
  using kiv::framework::is_loopback_host;
  for (const char* h : {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "::1", "[::1]"}) EXPECT_TRUE(is_loopback_host(h)) << h;
  for (const char* h : {"", "128.0.0.1", "127.0.0", "127.0.0.1.example.com", "127.0.0.256", "localhost.example.com",
                        "10.0.0.1", "::2", "127.0.0.1."})
    EXPECT_FALSE(is_loopback_host(h)) << h;
}

// This order decides what counts as newer in the update check. Numeric parts compare as numbers,
// so 1.1.9 comes before 1.1.10 and beta.2 before beta.11, and a pre-release comes before its
// release.
TEST(SemVer, OrdersReleasesAndPreReleases) {
  using kiv::framework::SemVer;
  const char* ascending[] = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.9", "1.1.10", "1.2.0", "10.0.0"};
  // Compares each version with its neighbour in both directions, 13 pairs for the 14 entries; the
  // bound keeps i + 1 inside the array.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(SemVer::compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(SemVer::compare(*b, *a), 0);
  }
  EXPECT_EQ(SemVer::compare(*SemVer::parse("1.2.3+build.1"), *SemVer::parse("v1.2.3")), 0);
  // Leading zeros are refused in the numbers and in numeric pre-release parts (01.2.3, 1.2.3-01),
  // and so are empty pre-release parts and anything but three numbers.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", "a.b.c", "1.2.3-beta..1", "-1.2.3"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

// --- installing ---

struct InstallFixture : ::testing::Test {
  // The programs are small scripts whose text holds their version, so reading the file tells which
  // copy is in place without running it.
  void SetUp() override {
    char tmpl[] = "/tmp/kiv-install-XXXXXX";
    root = mkdtemp(tmpl);
    // The prefix is the sole entry in its parent folder, so anything else found there after an
    // install was left by the install.
    prefix = root / "opt/kiv-desk";
    fs::path old_program = root / "old.sh", new_program = root / "new.sh";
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

// The success path: the new program is in place and executable, and neither the unpacked files nor
// the old copy remain beside it.
TEST_F(InstallFixture, APackageIsSwappedInAndTheOldCopyRemoved) {
  EXPECT_EQ(install_package(slurp(root / "good.tar.gz"), prefix), std::nullopt);
  EXPECT_NE(installed().find("1.2.0"), std::string::npos);
  EXPECT_EQ(access((prefix / "bin/kiv-desk").c_str(), X_OK), 0);
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(InstallFixture, AFailedInstallLeavesTheOldProgramWorking) {
  // A valid archive without bin/kiv-desk: it unpacks, so the refusal has to come from looking at
  // the unpacked tree.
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
    // A failed install also has to clean up whatever it had unpacked before it gave up.
    EXPECT_TRUE(leftovers().empty()) << c.name << ::testing::PrintToString(leftovers());
  }
  // A folder that cannot take the swap (its parent is read-only) keeps the old copy too.
  if (geteuid() != 0) {
    // Read and execute without write: the folder can be listed and entered, but nothing in it can
    // be created or renamed.
    fs::permissions(prefix.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(install_package(good, prefix).has_value());
    // Write access is restored before the check so that TearDown can delete the folder.
    fs::permissions(prefix.parent_path(), fs::perms::owner_all);
    EXPECT_NE(installed().find("1.1.9"), std::string::npos);
  }
}

// Names an attacker could guess from the process id, planted before the install, and folders
// other users may write to.
TEST_F(InstallFixture, NothingPlantedBesideTheProgramIsFollowed) {
  // The install runs in this same process, so names built from this id are the ones it would pick
  // if it used the process id.
  const std::string pid = std::to_string(getpid());
  fs::path parent = prefix.parent_path(), victim = root / "victim";
  struct Case {
    const char* name;
    // Runs once the case's folders have been rebuilt, because the rebuild would wipe out anything
    // planted earlier.
    std::function<void()> plant;
    const char* needle;  // nullptr: installs
  } cases[] = {
      {"a link at the old archive name", [&] { fs::create_symlink(victim / "file", parent / (".kiv-desk.update-" + pid + ".tar.gz")); },
       nullptr},
      {"a link at the old unpack folder name", [&] { fs::create_symlink(victim, parent / (".kiv-desk.new-" + pid)); }, nullptr},
      {"a link at the old aside name", [&] { fs::create_symlink(victim, parent / (".kiv-desk.old-" + pid)); }, nullptr},
      {"a parent folder anyone may write to", [&] { fs::permissions(parent, fs::perms::all); }, "may be written by other users"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts over from the old program: the case before may have installed 1.2.0, left a link
    // behind or opened up the folder.
    fs::remove_all(root / "opt");
    make_installed_tree(prefix, root / "old.sh");
    // Set outright so that the result does not depend on the umask: the group can read but not
    // write, and others have no access.
    fs::permissions(parent, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::remove_all(victim);
    fs::create_directories(victim);
    std::ofstream(victim / "file") << "precious";
    c.plant();
    auto error = install_package(slurp(root / "good.tar.gz"), prefix);
    if (c.needle) {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(c.needle), std::string::npos) << *error;
      EXPECT_NE(installed().find("1.1.9"), std::string::npos);
    } else {
      // The error is read only when the comparison fails, and then it holds a value, because the
      // message part of the macro is not evaluated on success.
      EXPECT_EQ(error, std::nullopt) << *error;
      EXPECT_NE(installed().find("1.2.0"), std::string::npos);
    }
    EXPECT_EQ(slurp(victim / "file"), "precious");
    // One entry means the install unpacked nothing through the link into this folder; the line
    // above shows the file itself was not overwritten.
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
  }
}

// The installed tree keeps the package's modes, not the program's private umask. Run as a user
// that is not root (root's tar keeps modes anyway), in a child process.
TEST_F(InstallFixture, TheInstalledTreeKeepsThePackagesModes) {
  fs::path tree = root / "moded-tree";
  make_installed_tree(tree, root / "new.sh");
  struct Entry {
    const char* path;
    mode_t mode;
  } entries[] = {{".", 0755}, {"bin", 0755}, {"bin/kiv-desk", 0755}, {"share", 0755}, {"share/kiv-desk", 0755},
                 {"share/kiv-desk/installed-copy", 0644}};
  // Set by hand because make_installed_tree gives the program owner rights only and leaves the
  // other modes to the umask.
  for (auto& e : entries) ASSERT_EQ(chmod((tree / e.path).c_str(), e.mode), 0) << e.path;
  make_package(tree, root / "moded.tar.gz");
  std::string package = slurp(root / "moded.tar.gz");
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    // The child gives up root below and must still be able to rename and delete inside the test
    // folder. lchown changes a link itself and not its target; the walk leaves out the top folder,
    // which the next call covers.
    for (auto& e : fs::recursive_directory_iterator(root)) lchown(e.path().c_str(), nobody, nobody);
    chown(root.c_str(), nobody, nobody);
  }
  pid_t child = fork();
  if (child == 0) {
    // The group has to change first, since a process that has given up root may no longer change
    // it. Exit status 3 tells this failure from a failed install, which gives 1.
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(3);
    // With this mask, files created without their modes being restored would show 0700 for 0755
    // and 0600 for 0644. Being set in the child, it does not affect the other tests.
    umask(077);
    // _exit ends the child at once, without running the test program's own exit handlers or the
    // rest of the tests a second time.
    _exit(install_package(package, prefix) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (auto& e : entries) {
    struct stat st {};
    ASSERT_EQ(stat((prefix / e.path).c_str(), &st), 0) << e.path;
    // The wide mask takes in the setuid, setgid and sticky bits too, so an extra one of those
    // would also fail.
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
  }
}

// A running session or a hold is enough on its own to put the install off.
TEST_F(InstallFixture, TheExitRuleInstallsOnlyWithoutASessionOrAHold) {
  struct Case {
    bool session, held, installs;
  } cases[] = {{true, false, false}, {false, true, false}, {true, true, false}, {false, false, true}};
  // The installed copy is not rebuilt between cases, so the one that installs has to be last;
  // before it, the program must still be the old one.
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
  // With neither a session nor a hold in the way, false here means there was nothing to install.
  EXPECT_FALSE(install_at_exit(none, false, false, prefix / "bin/kiv-desk"));
}

// The place the program runs from decides whether it may be replaced, and the reason for a refusal
// is handed back through the second argument.
TEST_F(InstallFixture, ABuildFolderIsNeverSwappedOut) {
  std::string why;
  EXPECT_FALSE(installed_prefix(std::string(KIV_BINARY_DIR) + "/shell/kiv-desk", &why));
  EXPECT_NE(why.find("installed copy"), std::string::npos) << why;
  // Compared in canonical form, since the temporary folder may itself be reached through a link.
  EXPECT_EQ(installed_prefix(prefix / "bin/kiv-desk", &why), fs::canonical(prefix));
  PendingUpdate pending;
  pending.ready_version = "1.2.0";
  pending.package = slurp(root / "good.tar.gz");
  // The same package and flags install in the test above, so the location is what stops it here.
  EXPECT_FALSE(install_at_exit(pending, false, false, std::string(KIV_BINARY_DIR) + "/shell/kiv-desk"));
}

}  // namespace
