// The download routine against the real kiv-standin on loopback: resume, restart, the error texts,
// the retry waits on a fake clock, re-proving an existing file and cancellation.
#include <gtest/gtest.h>

#include <future>

#include "tests/notetaker/model_test_support.h"

namespace kiv::notetaker {
namespace {

using namespace kiv::notetaker::testing;

constexpr std::uint64_t kSize = 3'000'000;

Json downloading(std::uint64_t bytes) {
  return Json{{"type", "model"},
              {"model", "base.en-q8_0"},
              {"state", "downloading"},
              {"bytes", bytes},
              {"total", kSize}};
}
Json plain(const char* state) {
  return Json{{"type", "model"}, {"model", "base.en-q8_0"}, {"state", state}};
}

class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override { digest = write_random_file(served() / "m.bin", kSize, 7); }

  fs::path served() { return tmp.path() / "srv" / "models"; }
  fs::path models() { return tmp.path() / "home" / "models"; }
  fs::path model_file() { return models() / "m.bin"; }
  fs::path part_file() { return models() / "m.bin.part"; }

  // A fresh server (with these settings) and store; earlier downloads and logs are forgotten.
  void start(std::map<std::string, std::string> settings = {}, std::string sha = {},
             ModelStoreSettings store_settings = {}) {
    store.reset();
    server.reset();
    fs::remove(tmp.path() / "srv" / "model_requests.jsonl");
    server = std::make_unique<Standin>(tmp.path() / "srv", settings);
    row = {"base.en-q8_0", "m.bin", kSize, server->model_url("m.bin"), sha.empty() ? digest : sha};
    store_settings.clock = fake.clock();
    store = std::make_unique<ModelStore>(
        std::vector<ModelEntry>{row}, [this] { return models(); }, rec.hub, [] { return false; },
        store_settings);
  }

  void clean() {
    fs::remove_all(models());
    std::lock_guard lock(rec.mu);
    rec.events.clear();
    fake.sleeps_ms.clear();
  }

  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (auto& r : server->requests()) out.push_back(r["range"]);
    return out;
  }

  TempDir tmp;
  std::string digest;
  FakeClock fake;
  Recorder rec;
  ModelEntry row;
  std::unique_ptr<Standin> server;
  std::unique_ptr<ModelStore> store;
};

TEST_F(ModelDownload, GoodDownloadEmitsItsSequenceAndLeavesAProvenModel) {
  start();
  EXPECT_EQ(store->download(row, {true, true, nullptr}), std::nullopt);

  // The clock stands still during the transfer, so only the start and end of the data report.
  EXPECT_EQ(rec.all(), (std::vector<Json>{downloading(0), downloading(kSize), plain("verifying"),
                                          plain("ready")}));
  EXPECT_EQ(read_text(fs::path(model_file().string() + ".sha256")), digest);  // no line break
  EXPECT_EQ(sha256_of_file(model_file()), digest);
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_TRUE(store->is_ready(row));
  EXPECT_FALSE(store->download_state().active);
  EXPECT_TRUE(fake.sleeps().empty());
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0]["range"], "");
  EXPECT_EQ(server->requests()[0]["agent"], "kiv-desktop");
}

TEST_F(ModelDownload, SlowSteadyTransferOutlastsTheStallGuard) {
  // Three seconds of data against a one-second stall guard: moving data is never cut off.
  ModelStoreSettings s;
  s.stall_timeout = std::chrono::seconds(1);
  start({{"model_rate", "1000000"}}, {}, s);
  EXPECT_EQ(store->download(row, {false, false, nullptr}), std::nullopt);
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_TRUE(store->is_ready(row));
}

TEST_F(ModelDownload, PartialFileResumesOrRestarts) {
  struct Case {
    const char* name;
    std::uint64_t part_size;
    bool part_is_prefix;  // otherwise junk, which only a restart can get past the digest
    const char* mode;
    const char* range_sent;
    int status;
    std::uint64_t first_bytes;
  };
  const Case cases[] = {
      {"resumes from a partial file", 1048576, true, "normal", "bytes=1048576-", 206, 1048576},
      {"restarts when the server answers 200", 1048576, false, "ignore-range", "bytes=1048576-",
       200, 0},
      {"restarts a partial as large as the model", kSize, false, "normal", "", 200, 0},
      {"restarts a partial larger than the model", kSize + 5, false, "normal", "", 200, 0},
  };
  const std::string whole = read_text(served() / "m.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clean();
    start({{"model_mode", c.mode}});
    fs::create_directories(models());
    std::string part =
        c.part_is_prefix ? whole.substr(0, c.part_size) : std::string(c.part_size, 'x');
    std::ofstream(part_file(), std::ios::binary) << part;

    EXPECT_EQ(store->download(row, {true, false, nullptr}), std::nullopt);
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["range"], c.range_sent);
    EXPECT_EQ(reqs[0]["status"], c.status);
    ASSERT_FALSE(rec.all().empty());
    EXPECT_EQ(rec.all().front(), downloading(c.first_bytes));
    EXPECT_EQ(rec.states().back(), "ready");
    EXPECT_EQ(sha256_of_file(model_file()), digest);
    EXPECT_FALSE(fs::exists(part_file()));
  }
}

TEST_F(ModelDownload, DroppedConnectionIsResumedByTheNextAttempt) {
  start({{"model_mode", "cut"}, {"model_count", "1"}, {"model_cut_at", "1048576"}});
  EXPECT_EQ(store->download(row, {true, false, nullptr}), std::nullopt);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=1048576-"}));
  EXPECT_EQ(fake.sleeps(), (std::vector<long long>{1000}));
  EXPECT_EQ(rec.states().back(), "ready");
  EXPECT_EQ(sha256_of_file(model_file()), digest);
}

TEST_F(ModelDownload, FailuresAreRetriedAndReportedWithTheirText) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    bool wrong_digest;
    bool server_gone;
    std::string error;  // a trailing '*' means "starts with"
    std::vector<long long> sleeps;
    std::vector<std::string> ranges;
    std::int64_t part_left;  // -1: no partial file
  };
  const std::string zeros(64, '0');
  const std::vector<long long> backoff{1000, 2000, 4000};
  const std::vector<std::string> three_fresh{"", "", ""};
  const Case cases[] = {
      {"one byte too many",
       {{"model_mode", "extra-byte"}},
       false,
       false,
       "the download was bigger than the model",
       backoff,
       three_fresh,
       -1},
      {"server error",
       {{"model_mode", "error"}},
       false,
       false,
       "download failed: The requested URL returned error: 500",
       backoff,
       three_fresh,
       -1},
      // No wait after a checksum mismatch: the next attempt starts at once.
      {"wrong digest three times",
       {},
       true,
       false,
       "the model's checksum did not match (got " + digest + ")",
       {},
       three_fresh,
       -1},
      // Each attempt resumes from what the one before it left.
      {"body ends early",
       {{"model_mode", "short"}, {"model_cut_at", "1000"}},
       false,
       false,
       "download cut off at 3000 of 3000000 bytes",
       backoff,
       {"", "bytes=1000-", "bytes=2000-"},
       3000},
      // The connection drops in the middle of the body: a cut, not a refusal.
      {"connection dropped mid-body",
       {{"model_mode", "cut"}, {"model_cut_at", "1000"}},
       false,
       false,
       "download cut off: *",
       backoff,
       {"", "bytes=1000-", "bytes=2000-"},
       3000},
      {"server not listening",
       {},
       false,
       true,
       "download failed: Failed to connect to 127.0.0.1 port*",
       backoff,
       {},
       -1},
      {"server says nothing",
       {{"model_mode", "stall"}, {"model_stall_ms", "4000"}},
       false,
       false,
       "download failed: Operation too slow*",
       backoff,
       three_fresh,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clean();
    ModelStoreSettings s;
    s.stall_timeout = std::chrono::seconds(1);
    start(c.settings, c.wrong_digest ? zeros : std::string(), s);
    if (c.server_gone) server->kill_now();

    auto result = store->download(row, {true, true, nullptr});
    ASSERT_TRUE(result.has_value());
    if (c.error.back() == '*')
      EXPECT_EQ(result->rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << *result;
    else
      EXPECT_EQ(*result, c.error);
    // Three failures end 1 + 2 + 4 seconds after the first, measured on the fake clock.
    EXPECT_EQ(fake.sleeps(), c.sleeps);
    EXPECT_EQ(ranges(), c.ranges);
    auto events = rec.all();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Json{{"type", "model"},
                                   {"model", "base.en-q8_0"},
                                   {"state", "failed"},
                                   {"message", *result}}));
    auto states = rec.states();
    EXPECT_EQ(std::count(states.begin(), states.end(), "failed"), 1);
    EXPECT_FALSE(store->download_state().active);
    EXPECT_FALSE(store->is_ready(row));
    if (c.part_left < 0)
      EXPECT_FALSE(fs::exists(part_file()));
    else
      EXPECT_EQ(fs::file_size(part_file()), static_cast<std::uintmax_t>(c.part_left));
  }
}

TEST_F(ModelDownload, ExistingModelFileIsProvenBeforeAnythingIsFetched) {
  struct Case {
    const char* name;
    std::string content;  // what F holds before the download ("" = the real model)
    std::vector<std::string> states;
    std::size_t requests;
  };
  const Case cases[] = {
      // Deleting only the side file: the file is hashed again, not downloaded again.
      {"side file deleted", "", {"verifying", "ready"}, 0},
      {"right size, other bytes",
       std::string(kSize, 'x'),
       {"verifying", "downloading", "downloading", "verifying", "ready"},
       1},
      // Another size is left alone until a good download replaces it.
      {"another size", "short", {"downloading", "downloading", "verifying", "ready"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clean();
    start();
    fs::create_directories(models());
    if (c.content.empty())
      fs::copy_file(served() / "m.bin", model_file());
    else
      std::ofstream(model_file(), std::ios::binary) << c.content;
    EXPECT_FALSE(store->is_ready(row));
    EXPECT_EQ(store->status(row)["state"], "missing");

    EXPECT_EQ(store->download(row, {true, false, nullptr}), std::nullopt);
    EXPECT_EQ(rec.states(), c.states);
    EXPECT_EQ(server->requests().size(), c.requests);
    EXPECT_EQ(read_text(fs::path(model_file().string() + ".sha256")), digest);
    EXPECT_EQ(store->status(row)["state"], "ready");
  }
}

TEST_F(ModelDownload, ModelsDirectoryThatCannotBeMadeFailsAtOnce) {
  start();
  std::ofstream(tmp.path() / "home") << "a file where the directory should be";
  auto result = store->download(row, {true, false, nullptr});
  EXPECT_EQ(result, "can't make " + models().string() + ": Not a directory");
  EXPECT_EQ(rec.states(), (std::vector<std::string>{"failed"}));
  EXPECT_TRUE(fake.sleeps().empty());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ModelDownload, WaitingDownloadReportsAndIsCancelledWithinOnePoll) {
  start();
  fs::create_directories(models());
  std::ofstream(part_file(), std::ios::binary) << std::string(1234, 'p');
  std::atomic<bool> cancel{false};
  std::atomic<bool> active_while_waiting{false};
  fake.on_sleep = [&](std::size_t n) {
    if (n == 1) active_while_waiting = store->download_state().active;
    if (n == 3) cancel = true;  // a session stop, during the third 250 ms wait
  };

  std::unique_lock held(ModelStore::download_lock());  // another download holds the directory
  auto waiting = std::async(std::launch::async, [&] {
    return store->download(row, {true, true, &cancel});
  });
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  held.unlock();

  EXPECT_EQ(waiting.get(), "cancelled");
  // Every wait is one poll, and none follows the one during which the flag was set.
  EXPECT_EQ(fake.sleeps(), (std::vector<long long>{250, 250, 250}));
  // One report per try of the lock: three before the waits, one on finding the flag set.
  EXPECT_EQ(rec.all(), std::vector<Json>(4, downloading(1234)));
  EXPECT_TRUE(active_while_waiting);
  EXPECT_FALSE(store->download_state().active);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ModelDownload, CancelDuringTransferKeepsThePartialFileForTheNextDownload) {
  start({{"model_rate", "2000000"}});
  // Progress needs time to pass while data arrives: every reading of this clock moves it 100 ms.
  ModelStoreSettings s;
  auto t = std::make_shared<std::atomic<long long>>(0);
  s.clock.now = [t] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(*t += 100));
  };
  s.clock.sleep = [](std::chrono::milliseconds, const std::atomic<bool>*) {};
  store = std::make_unique<ModelStore>(
      std::vector<ModelEntry>{row}, [this] { return models(); }, rec.hub, [] { return false; }, s);
  std::atomic<bool> cancel{false};
  rec.on_event = [&](const Json& e) {
    if (e.value("bytes", 0) > 0) cancel = true;
  };

  EXPECT_EQ(store->download(row, {true, false, &cancel}), "cancelled");
  auto states = rec.states();
  EXPECT_EQ(std::count(states.begin(), states.end(), "failed"), 0);
  ASSERT_TRUE(fs::exists(part_file()));
  const auto kept = fs::file_size(part_file());
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, kSize);
  EXPECT_EQ(server->requests().size(), 1u);

  rec.on_event = nullptr;
  EXPECT_EQ(store->download(row, {true, false, nullptr}), std::nullopt);
  EXPECT_EQ(ranges().back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(sha256_of_file(model_file()), digest);
}

}  // namespace
}  // namespace kiv::notetaker
