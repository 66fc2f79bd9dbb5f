// "modelFetch": one download thread at a time, DownloadState while it runs, and the quiet follow-up
// download of the catch-up model.
#include <gtest/gtest.h>

#include "tests/notetaker/model_test_support.h"

namespace kiv::notetaker {
namespace {

using namespace kiv::notetaker::testing;

// At the rate of 4,000,000 set in the first test, kMain takes about half a second to send. That is
// the window in which the second and third requests have to arrive.
constexpr std::uint64_t kMain = 2'000'000, kTiny = 300'000;

// The model files are written once per test, but the server and store exist only after start(), so
// each test calls that first. The store is declared last and therefore destroyed first, while the
// server, recorder and directory it was built on still exist.
class ModelFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    main_sha = write_random_file(tmp.path() / "srv" / "models" / "main.bin", kMain, 1);
    tiny_sha = write_random_file(tmp.path() / "srv" / "models" / "tiny.bin", kTiny, 2);
  }

  // The server has to come first because the catalogue URLs are taken from it. Only the clock in
  // `s` is overwritten, so a caller's other settings, such as a replaced spawn, reach the store.
  void start(std::map<std::string, std::string> settings, ModelStoreSettings s = {}) {
    server = std::make_unique<Standin>(tmp.path() / "srv", settings);
    catalog = {{"base.en-q8_0", "main.bin", kMain, server->model_url("main.bin"), main_sha},
               {"tiny.en-q5_1", "tiny.bin", kTiny, server->model_url("tiny.bin"), tiny_sha}};
    s.clock = fake.clock();
    store = std::make_unique<ModelStore>(
        catalog, [this] { return tmp.path() / "models"; }, rec.hub, [] { return false; }, s);
  }

  // Gives one entry per request in log order, so a retried file appears once for each attempt.
  std::vector<std::string> files_requested() {
    std::vector<std::string> out;
    for (auto& r : server->requests()) out.push_back(r["file"]);
    return out;
  }

  TempDir tmp;
  std::string main_sha, tiny_sha;
  FakeClock fake;
  Recorder rec;
  std::vector<ModelEntry> catalog;
  std::unique_ptr<Standin> server;
  std::unique_ptr<ModelStore> store;
};

TEST_F(ModelFetch, TwoFetchesStartOneDownloadFollowedByTheQuietCatchUp) {
  // Slow enough that the second request arrives while the first download runs.
  start({{"model_rate", "4000000"}});
  const Json downloading{{"ok", true}, {"state", "downloading"}};

  EXPECT_EQ(store->fetch(catalog[0]), downloading);
  const DownloadState during = store->download_state();
  EXPECT_TRUE(during.active);
  EXPECT_EQ(during.total, kMain);
  // Whatever model the second request names, the running download answers for it.
  EXPECT_EQ(store->fetch(catalog[0]), downloading);
  // This request queues nothing of its own. The single tiny.bin in the request list below comes
  // from the catch-up that follows main.bin.
  EXPECT_EQ(store->fetch(catalog[1]), downloading);
  EXPECT_EQ(store->status(catalog[0])["state"], "downloading");
  EXPECT_EQ(store->status(catalog[1])["state"], "downloading");

  // The join covers the catch-up as well as the first download, so everything below looks at a
  // finished state.
  store->join_fetch_thread_for_tests();
  EXPECT_EQ(files_requested(), (std::vector<std::string>{"main.bin", "tiny.bin"}));
  EXPECT_TRUE(store->is_ready(catalog[0]));
  EXPECT_TRUE(store->is_ready(catalog[1]));
  EXPECT_FALSE(store->download_state().active);
  // The catch-up download says nothing.
  for (const auto& e : rec.all()) EXPECT_EQ(e["model"], "base.en-q8_0") << e.dump();
  EXPECT_EQ(rec.states().back(), "ready");
  EXPECT_EQ(store->fetch(catalog[0]), (Json{{"ok", true}, {"state", "ready"}}));
}

TEST_F(ModelFetch, CatchUpFollowsOnlyASuccessfulFetchOfAnotherModel) {
  struct Case {
    const char* name;
    std::size_t row;
    std::map<std::string, std::string> settings;
    std::vector<std::string> requested;
    const char* last_state;
  };
  // The failed fetch uses up its three attempts on main.bin, and the absence of tiny.bin from the
  // list shows that no catch-up followed.
  const Case cases[] = {
      {"fetch of the catch-up model itself", 1, {}, {"tiny.bin"}, "ready"},
      {"failed fetch",
       0,
       {{"model_mode", "error"}},
       {"main.bin", "main.bin", "main.bin"},
       "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old store goes before its files and events are wiped. The previous round has already
    // joined its thread, so the events can be cleared without the lock.
    store.reset();
    fs::remove_all(tmp.path() / "models");
    fs::remove(tmp.path() / "srv" / "model_requests.jsonl");
    rec.events.clear();
    start(c.settings);

    EXPECT_EQ(store->fetch(catalog[c.row]), (Json{{"ok", true}, {"state", "downloading"}}));
    store->join_fetch_thread_for_tests();
    EXPECT_EQ(files_requested(), c.requested);
    EXPECT_EQ(rec.states().back(), c.last_state);
    EXPECT_FALSE(store->download_state().active);
  }
}

TEST_F(ModelFetch, ThreadThatCannotStartLeavesNoDownloadActive) {
  ModelStoreSettings s;
  // Throws what std::thread throws when the system has no thread to give. The text of the error
  // code becomes the "reason" in the reply.
  s.spawn = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  start({}, s);
  fs::create_directories(tmp.path() / "models");
  std::ofstream(tmp.path() / "models" / "main.bin.part") << std::string(700, 'p');

  Json reply = store->fetch(catalog[0]);
  EXPECT_EQ(reply, (Json{{"ok", false}, {"reason", "Resource temporarily unavailable"}}));
  EXPECT_FALSE(store->download_state().active);
  EXPECT_EQ(store->status(catalog[0])["state"], "missing");
  // The byte count comes from the partial file on disk, so the 700 bytes show up although the
  // state is "missing".
  EXPECT_EQ(store->status(catalog[0])["bytes"], 700);
  // Nothing is stuck: the next request tries again rather than answering "downloading".
  EXPECT_EQ(store->fetch(catalog[0])["ok"], false);
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace kiv::notetaker
