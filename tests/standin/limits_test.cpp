// kiv-standin under hostile clients, on loopback through the real program: heads over their caps,
// requests slower than their deadline, too many connections, per-route body limits, and a header
// flood with sixteen slow senders while /health keeps answering and memory stays bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/standin_client.h"

namespace {
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using kiv::test::StandinClient;
using namespace std::chrono_literals;

// A raw TCP connection to the stand-in, optionally from another loopback source address.
class Raw {
 public:
  Raw(int port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      sockaddr_in src{};
      src.sin_family = AF_INET;
      inet_pton(AF_INET, from, &src.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Raw() {
    if (fd_ >= 0) close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool ok() const { return fd_ >= 0; }
  // False once the server has closed or refused the connection.
  bool send_all(const std::string& s) {
    size_t off = 0;
    while (fd_ >= 0 && off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }
  // The status of the answer that arrives within `wait`, or -1.
  int status(std::chrono::milliseconds wait) {
    std::string got;
    auto until = Clock::now() + wait;
    while (fd_ >= 0 && got.find("\r\n") == std::string::npos && Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    int code = -1;
    if (got.rfind("HTTP/1.1 ", 0) == 0) code = std::atoi(got.c_str() + 9);
    return code;
  }
  // Whether the server closes the connection within `wait` (reading what it still sends).
  bool closed_by_server(std::chrono::milliseconds wait) {
    for (auto until = Clock::now() + wait; fd_ >= 0 && Clock::now() < until;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      if (recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
  }
  // Whether the server has neither answered nor closed the connection so far.
  bool quiet() {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && poll(&p, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
};

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

class Standin : public StandinClient {
 public:
  using StandinClient::StandinClient;
  pid_t pid() const { return pid_; }
};

TEST(StandinLimits, HeadsOverTheirCapsAreRefused) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  auto lines = [](int n, size_t each) {
    std::string h;
    for (int i = 0; i < n; ++i) h += "X-Line-" + std::to_string(i) + ": " + std::string(each, 'v') + "\r\n";
    return h;
  };
  const Case cases[] = {
      {"100 header lines", lines(99, 8), 200},  // with Host: exactly at the cap
      {"101 header lines", lines(100, 8), 431},
      {"5,000 short header lines", lines(5000, 1), 431},
      {"15 KiB of headers", lines(2, 7600), 200},
      {"21 KiB in three lines under the library's line cap", lines(3, 7000), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r(s.port());
    ASSERT_TRUE(r.ok());
    r.send_all(kHealth + c.head + "\r\n");
    EXPECT_EQ(r.status(5s), c.status);
  }
  EXPECT_EQ(kiv::test::status_of(s.get("/health")), 200);
}

TEST(StandinLimits, ARequestMustArriveWithinItsDeadline) {
  Standin s({"--set", "http.request_deadline_ms=1000"});
  ASSERT_GT(s.port(), 0);
  struct Case {
    const char* name;
    std::string start;  // sent at once, then one byte of `drip` every 100 ms
    std::string drip;
  };
  const Case cases[] = {
      {"a slow head", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", std::string(200, 'a')},
      {"a slow body", "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: 200\r\n\r\n", std::string(200, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r(s.port());
    ASSERT_TRUE(r.ok());
    auto t0 = Clock::now();
    r.send_all(c.start);
    for (char ch : c.drip) {
      if (!r.send_all(std::string(1, ch))) break;
      std::this_thread::sleep_for(100ms);
      if (Clock::now() - t0 > 3s) break;
    }
    EXPECT_EQ(r.status(3s), 408);
    EXPECT_LT(Clock::now() - t0, 6s);
  }
  // A request that arrives in time is answered as always.
  EXPECT_EQ(kiv::test::status_of(s.get("/health")), 200);
}

TEST(StandinLimits, ConnectionsAreCappedInAllAndPerPeer) {
  Standin s({"--set", "http.max_connections=5", "--set", "http.max_connections_per_peer=3"});
  ASSERT_GT(s.port(), 0);
  // Connections holding half a request count while they stay open. Each is counted in the order
  // it was accepted, so one made after them finds them counted without waiting for it.
  std::vector<std::unique_ptr<Raw>> open;
  auto hold = [&](const char* from) {
    open.push_back(std::make_unique<Raw>(s.port(), from));
    open.back()->send_all("GET /health HTTP/1.1\r\n");
  };
  for (int i = 0; i < 3; ++i) hold("127.0.0.1");
  {
    Raw over(s.port(), "127.0.0.1");
    over.send_all(kHealth + "\r\n");
    EXPECT_EQ(over.status(3s), 503) << "a fourth from one peer";
  }
  {
    Raw other(s.port(), "127.0.0.2");
    other.send_all(kHealth + "Connection: close\r\n\r\n");
    EXPECT_EQ(other.status(3s), 200) << "another peer still gets in";
    // The server lets a connection go before it closes it: this one no longer counts.
    EXPECT_TRUE(other.closed_by_server(30s));
  }
  hold("127.0.0.2");
  hold("127.0.0.3");
  {
    Raw over(s.port(), "127.0.0.4");
    over.send_all(kHealth + "\r\n");
    EXPECT_EQ(over.status(3s), 503) << "a sixth in all";
  }
  for (auto& held : open) EXPECT_TRUE(held->quiet()) << "the five are still held";
  // Once they close, the server lets the next ones in (as soon as it has seen them go).
  open.clear();
  int status = 0;
  for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if ((status = kiv::test::status_of(s.get("/health"))) == 200) break;
  EXPECT_EQ(status, 200);
}

TEST(StandinLimits, BodyLimitsAreTheRoutes) {
  signal(SIGPIPE, SIG_IGN);
  Standin s({"--set", "auth.new_role=setter"});
  ASSERT_GT(s.port(), 0);
  std::string token = s.sign_up("dana@example.com")["access_token"].get<std::string>();
  ASSERT_EQ(kiv::test::status_of(s.post("/api/crm-connect/workspace", Json::object(), token)), 201);
  // 5,000 rows of a real contact export: about 1.3 MB, past the 1 MiB default.
  Json rows = Json::array();
  for (int i = 0; i < 5000; ++i)
    rows.push_back({{"firstName", "Margaret" + std::to_string(i)}, {"lastName", "Castellano-Whitfield"},
                    {"phone", "(555) 123-" + std::to_string(1000 + i % 9000)},
                    {"email", "margaret.castellano" + std::to_string(i) + "@example.com"},
                    {"city", "Grand Rapids"}, {"state", "MI"}, {"birthDate", "1958-04-12"},
                    {"policy", "Fixed annuity, Athene, renews in March"}, {"product", "Fixed annuity"},
                    {"money", "$250,000 in CDs and a 401(k)"}, {"helpedWith", "Rolled over a 401(k) in 2019"}});
  const std::string body = Json{{"rows", rows}}.dump();
  ASSERT_GT(body.size(), 1200000u);
  ASSERT_LT(body.size(), 4u << 20);
  auto c = s.client(30);
  auto r = c.Post("/api/clients/contacts/import", StandinClient::headers(token), body, "application/json");
  ASSERT_EQ(kiv::test::status_of(r), 200) << (r ? r->body.substr(0, 200) : "no answer");
  EXPECT_EQ(kiv::test::json_of(r)["imported"], 5000);

  struct Case {
    const char* name;
    const char* path;
    size_t bytes;
    int status;
  };
  const Case cases[] = {
      {"import over its 4 MiB", "/api/clients/contacts/import", (4u << 20) + 1, 413},
      {"another route over the 1 MiB default", "/auth/v1/signup", (1u << 20) + 1, 413},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto big = c.Post(k.path, StandinClient::headers(token), std::string(k.bytes, ' '), "application/json");
    EXPECT_EQ(kiv::test::status_of(big), k.status);
    EXPECT_EQ(kiv::test::json_of(big).value("code", ""), "too_large");
  }
}

// The model store's request log keeps the last thousand requests, in memory and in its file.
TEST(StandinLimits, TheModelRequestLogKeepsTheLastThousand) {
  Standin s;
  ASSERT_GT(s.port(), 0);
  auto c = s.client();
  c.set_keep_alive(true);
  for (int i = 0; i < 2101; ++i) ASSERT_EQ(kiv::test::status_of(c.Get("/models/m" + std::to_string(i))), 404) << i;
  Json list = kiv::test::json_of(c.Get("/models/_requests"));
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.front().value("file", ""), "m1101");
  EXPECT_EQ(list.back().value("file", ""), "m2100");
  std::ifstream in(s.data() / "model_requests.jsonl");
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_GE(lines, 1000u);
  EXPECT_LE(lines, 2000u);
}

// The stress test of boundedness: a header flood (again on a new connection whenever it is cut)
// and sixteen slow senders for a few seconds. /health must answer within a second throughout, and the
// server's memory must come back near where it started once they stop. The bounds are loose on
// purpose: this checks that nothing grows without limit, it measures nothing.
TEST(StandinLimits, HoldsUnderAHeaderFloodAndSlowSenders) {
  signal(SIGPIPE, SIG_IGN);
  Standin s;
  ASSERT_GT(s.port(), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(kiv::test::status_of(s.get("/health")), 200);
  std::this_thread::sleep_for(200ms);
  const long before = rss_kib(s.pid());
  ASSERT_GT(before, 0);

  std::atomic<bool> stop{false};
  std::atomic<long> flood_bytes{0}, flood_cut{0};
  std::vector<std::thread> attackers;
  attackers.emplace_back([&] {
    const std::string block = [] {
      std::string b;
      for (int i = 0; i < 64; ++i) b += "X-Flood: " + std::string(100, 'f') + "\r\n";
      return b;
    }();
    while (!stop) {
      Raw r(s.port());
      if (!r.send_all(kHealth)) continue;
      while (!stop && r.send_all(block)) flood_bytes += static_cast<long>(block.size());
      ++flood_cut;
      std::this_thread::sleep_for(20ms);  // then floods again on a new connection
    }
  });
  for (int i = 0; i < 16; ++i) {
    attackers.emplace_back([&, i] {
      while (!stop) {
        Raw r(s.port());
        // Half drip a head, half a body; both keep a request open as long as they can.
        std::string start = i % 2 ? std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
                                  : std::string("POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Content-Length: 100000\r\n\r\n");
        if (!r.send_all(start)) continue;
        while (!stop && r.send_all("a")) std::this_thread::sleep_for(200ms);
      }
    });
  }

  long peak = before;
  std::chrono::milliseconds slowest{0};
  int answered = 0, probes = 0;
  auto until = Clock::now() + 6s;
  std::this_thread::sleep_for(500ms);
  while (Clock::now() < until) {
    auto t0 = Clock::now();
    auto c = s.client(2);
    auto r = c.Get("/health");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    ++probes;
    if (kiv::test::status_of(r) == 200) ++answered;
    slowest = std::max(slowest, took);
    peak = std::max(peak, rss_kib(s.pid()));
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  for (auto& t : attackers) t.join();
  std::this_thread::sleep_for(1s);
  const long after = rss_kib(s.pid());
  std::printf("health: %d of %d answered, slowest %lld ms; flood sent %ld KiB, cut %ld times; "
              "RSS KiB before %ld, peak %ld, after %ld\n",
              answered, probes, static_cast<long long>(slowest.count()), flood_bytes.load() / 1024,
              flood_cut.load(), before, peak, after);
  EXPECT_EQ(answered, probes);
  EXPECT_LT(slowest, 1000ms);
  EXPECT_GT(flood_cut.load(), 0) << "the flood was never cut";
  EXPECT_LT(peak - before, 64 * 1024) << "memory grew while under attack";
  EXPECT_LT(after - before, 16 * 1024) << "memory did not come back";
  EXPECT_TRUE(s.alive());
  EXPECT_EQ(kiv::test::status_of(s.get("/health")), 200);
}

}  // namespace
