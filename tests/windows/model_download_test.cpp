// The model store's downloads through WinHTTP, against the stand-in server on loopback that the
// test script starts (KIV_TEST_STANDIN_URL, serving KIV_TEST_STANDIN_DATA/models/m.bin) and
// against servers of the test's own that never answer or are gone.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <thread>

#include "notetaker/model.h"
#include "notetaker/platform/system.h"
#include "tests/support/test_util.h"

namespace kiv::notetaker {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the store's downloads over real loopback sockets while its clock is simulated, so waits
// between retries take no real time but their lengths are recorded. The fixture takes the size and
// digest from the served file, sets the server's behaviour through control() and builds a store
// around a matching catalog row. A test then compares the returned error, the files on disk, the
// reported states and the server's log of requests. The server's mode and log outlive a single
// test, so the mode is reset in SetUp and the log is compared with an earlier count.
struct Winsock {
  Winsock() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  }
};

// One plain HTTP exchange on loopback; the body of the answer.
std::string http_exchange(int port, const std::string& request) {
  // The first call starts Winsock before any socket is made; later calls skip it. SilentServer has
  // its own, which is fine because WSAStartup may be called repeatedly.
  static Winsock ws;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    closesocket(s);
    return {};
  }
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string answer;
  char buf[4096];
  // Reads until the server closes the connection, which is why the requests below ask for
  // "Connection: close".
  for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  closesocket(s);
  // The body starts after the blank line, 4 characters past the match; an answer without one gives
  // an empty string.
  auto body = answer.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

// A loopback server that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    static Winsock ws;
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one, and getsockname reads
    // it back.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The system completes connections for a listening socket by itself, so clients connect
    // although accept is never called.
    listen(fd_, 8);
    int len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { closesocket(fd_); }
  int port() const { return port_; }

 private:
  SOCKET fd_;
  int port_;
};

// Time that moves only when the store waits.
struct FakeClock {
  std::mutex mu;
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
  std::vector<long long> sleeps;
  // The returned functions point back to this object, so it must outlive the store using them; as
  // a fixture member it outlives each test's local store.
  ModelClock clock() {
    ModelClock c;
    c.now = [this] {
      std::lock_guard lock(mu);
      return t;
    };
    // Returns at once after moving the time forward, and does not look at the cancel flag.
    c.sleep = [this](std::chrono::milliseconds d, const std::atomic<bool>*) {
      std::lock_guard lock(mu);
      t += d;
      sleeps.push_back(d.count());
    };
    return c;
  }
};

struct Recorder {
  EventHub hub;
  std::mutex mu;
  std::vector<Json> events;
  Recorder() {
    // The sink keeps a pointer to this object, so a Recorder has to stay where it was made; its
    // mutex already rules out copying.
    hub.set_sink([this](const Json& e) {
      std::lock_guard lock(mu);
      events.push_back(e);
    });
  }
  std::vector<std::string> states() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    // An event without a state still adds an empty string, so positions match those in events.
    for (auto& e : events) out.push_back(e.value("state", ""));
    return out;
  }
};

class WinHttpDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    auto url = os::env("KIV_TEST_STANDIN_URL"), data = os::env("KIV_TEST_STANDIN_DATA");
    if (!url || !data) GTEST_SKIP() << "no stand-in server (tools/dev/windows-tests.sh starts one)";
    url_ = *url;
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
    // The variable holds a path without a drive, so "/srv/data" is looked up as "Z:/srv/data".
    served_ = os::path_from_utf8("Z:" + *data) / "models" / "m.bin";
    ASSERT_TRUE(fs::exists(served_)) << served_;
    size_ = fs::file_size(served_);
    digest_ = sha256_of_file(served_);
    control("mode=normal&count=-1&rate=0");
  }

  void control(const std::string& query) {
    http_exchange(port_, "POST /models/_control?" + query +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kiv-Control: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  Json requests() {
    return Json::parse(http_exchange(port_, "GET /models/_requests HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
                       nullptr, false);
  }
  // Also fills the member row, which tests pass to download(), so it has to be called first. The
  // store is given a copy, so changing row afterwards does not alter its catalog.
  std::unique_ptr<ModelStore> store(const std::string& url, std::chrono::seconds stall = 30s) {
    ModelStoreSettings s;
    s.clock = fake.clock();
    s.stall_timeout = stall;
    row = {"base.en-q8_0", "m.bin", size_, url, digest_};
    return std::make_unique<ModelStore>(std::vector<ModelEntry>{row}, [this] { return tmp.path() / "models"; },
                                        rec.hub, [] { return false; }, s);
  }
  std::string model_url() const { return url_ + "/models/m.bin"; }

  kiv::test::TempDir tmp;
  FakeClock fake;
  Recorder rec;
  ModelEntry row;
  std::string url_;
  int port_ = 0;
  fs::path served_;
  std::uint64_t size_ = 0;
  std::string digest_;
};

TEST_F(WinHttpDownload, DownloadsProvesAndReportsTheModel) {
  // The log already holds requests from earlier tests, so only the growth is compared.
  const std::size_t before = requests().size();
  auto s = store(model_url());
  EXPECT_EQ(s->download(row, {true, false, nullptr}), std::nullopt);
  EXPECT_TRUE(s->is_ready(row));
  EXPECT_EQ(kiv::test::read_file(tmp / "models/m.bin.sha256"), digest_);
  EXPECT_EQ(fs::file_size(tmp / "models/m.bin"), size_);
  EXPECT_FALSE(fs::exists(tmp / "models/m.bin.part"));
  auto states = rec.states();
  // Only the first state and the last two are pinned, since progress may be reported any number of
  // times in between.
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), "downloading");
  EXPECT_EQ(states[states.size() - 2], "verifying");
  EXPECT_EQ(states.back(), "ready");
  Json reqs = requests();
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_EQ(reqs.back()["agent"], "kiv-desktop");
  // With no partial file on disk, the whole model is requested without a range.
  EXPECT_EQ(reqs.back()["range"], "");
}

TEST_F(WinHttpDownload, APartialFileResumesWithARangeOrRestartsWhenTheServerIgnoresIt) {
  for (bool ignore_range : {false, true}) {
    SCOPED_TRACE(ignore_range);
    // Each pass must begin without the finished model that the previous one left.
    fs::remove_all(tmp / "models");
    const std::string whole = kiv::test::read_file(served_);
    kiv::test::write_file(tmp / "models/m.bin.part", whole.substr(0, 1000000));
    if (ignore_range) control("mode=ignore-range&count=1");
    const std::size_t before = requests().size();
    auto s = store(model_url());
    EXPECT_EQ(s->download(row, {false, false, nullptr}), std::nullopt);
    // If the complete body of a 200 answer were appended to the partial file, the result would be
    // 1000000 bytes too long; this comparison would show it.
    EXPECT_EQ(kiv::test::read_file(tmp / "models/m.bin"), whole);
    Json reqs = requests();
    ASSERT_EQ(reqs.size(), before + 1);
    // Bytes 0 to 999999 are on disk, so the request continues at offset 1000000. The server
    // answers 206 for the rest, or 200 when it ignores the range.
    EXPECT_EQ(reqs.back()["range"], "bytes=1000000-");
    EXPECT_EQ(reqs.back()["status"], ignore_range ? 200 : 206);
  }
}

TEST_F(WinHttpDownload, FailuresAreRetriedAndReportedWithTheirText) {
  SilentServer silent;
  int gone_port;
  {
    // The inner scope closes the socket again, which leaves a port number where nothing listens
    // any more.
    SilentServer closed;
    gone_port = closed.port();
  }
  struct Case {
    const char* name;
    std::string control;
    std::string url;
    std::string error;  // a trailing '*' matches a prefix
    // Expected waits in milliseconds, doubling from one to the next. The empty list for the wrong
    // digest means that failure is reported without waiting to retry.
    std::vector<long long> sleeps;
  } cases[] = {
      {"server error", "mode=error&status=500&count=3", model_url(), "download failed: the server answered 500",
       {1000, 2000, 4000}},
      {"missing file", "", url_ + "/models/absent.bin", "download failed: the server answered 404", {1000, 2000, 4000}},
      {"wrong digest", "", model_url(), "the model's checksum did not match*", {}},
      {"body ends early", "mode=short&cut_at=1000&count=3", model_url(), "download cut off*", {1000, 2000, 4000}},
      {"server gone", "", "http://127.0.0.1:" + std::to_string(gone_port) + "/m.bin",
       "download failed: can't connect to 127.0.0.1 port " + std::to_string(gone_port), {1000, 2000, 4000}},
      {"server says nothing", "", "http://127.0.0.1:" + std::to_string(silent.port()) + "/m.bin",
       "download failed: the server sent nothing for 1 s", {1000, 2000, 4000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "models");
    {
      // Sleeps and events are cleared so that each case is compared with its own only.
      std::lock_guard lock(fake.mu);
      fake.sleeps.clear();
    }
    {
      std::lock_guard lock(rec.mu);
      rec.events.clear();
    }
    // Back to normal first, because a case without a control string must not inherit the mode of
    // the one before.
    control("mode=normal&count=-1");
    if (!c.control.empty()) control(c.control);
    auto s = store(c.url, 1s);
    // Has to come after store(), which fills row again with the correct digest.
    if (std::string(c.name) == "wrong digest") row.sha256 = std::string(64, '0');
    auto result = s->download(row, {true, false, nullptr});
    ASSERT_TRUE(result.has_value());
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    if (c.error.back() == '*')
      EXPECT_EQ(result->rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << *result;
    else
      EXPECT_EQ(*result, c.error);
    {
      std::lock_guard lock(fake.mu);
      EXPECT_EQ(fake.sleeps, c.sleeps);
    }
    EXPECT_EQ(rec.states().back(), "failed");
    // Nothing may appear under the final name after a failure, not even when the whole body
    // arrived and only its digest was wrong.
    EXPECT_FALSE(fs::exists(tmp / "models/m.bin"));
  }
  control("mode=normal&count=-1");
}

TEST_F(WinHttpDownload, CancelEndsAWaitForASilentServer) {
  SilentServer silent;
  auto s = store("http://127.0.0.1:" + std::to_string(silent.port()) + "/m.bin");
  std::atomic<bool> cancel{false};
  // download() blocks this thread, so the flag has to be set from another one.
  std::thread later([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  // The real clock is used here, since the simulated one moves only when the store sleeps.
  const auto t0 = std::chrono::steady_clock::now();
  auto result = s->download(row, {true, false, &cancel});
  // Joined before the checks, because the thread refers to cancel and must not outlive it.
  later.join();
  EXPECT_EQ(result, std::optional<std::string>("cancelled"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);  // bounded, well below the 30 s stall guard
  const auto states = rec.states();
  // A cancelled download is told to the caller but must not be reported as failed.
  EXPECT_EQ(std::count(states.begin(), states.end(), "failed"), 0);
}

}  // namespace
}  // namespace kiv::notetaker
