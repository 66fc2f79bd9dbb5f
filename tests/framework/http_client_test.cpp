// The HTTP client service against a real server on loopback: allowed requests go through with
// their method, headers and body; anything off the allow-list never reaches the network.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/base64.h"
#include "framework/http_client.h"
#include "tests/framework/fake_backend.h"

using namespace kiv::framework;
using kiv::testing::call;
using kiv::testing::FakeBackend;

namespace {

// Runs HttpClient against an in-process server on loopback and compares what the client reports
// with what the server recorded. Fixture tests go either through the app's commands, where the id
// from net.prepare is handed to net.send and net.read, or straight to perform on the same client.
// The hit counter is the proof that a refusal happened before anything was sent. The later tests
// build their own setup: a listener that never answers, for time bounds and shutdown, and a cookie
// file shared by successive clients.
struct LoopbackServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> hits{0};
  // Only the /allowed/echo handler sets these, on a server thread, so read them after that
  // request's reply has come back.
  std::string last_body, last_header, last_method;

  LoopbackServer() {
    // Counted before routing, so every request that reaches the server counts, known path or not.
    server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++hits;
      // Unhandled lets httplib go on to the routes below; Handled would end the request here with
      // no route run.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post("/allowed/echo", [this](const httplib::Request& req, httplib::Response& res) {
      last_body = req.body;
      last_method = req.method;
      last_header = req.get_header_value("X-Kiv");
      res.status = 201;
      // There is no expiry, so this is a session cookie, yet the jar test expects it to survive
      // into the next run.
      res.set_header("Set-Cookie", "sid=abc; Path=/");
      res.set_content("{\"seen\":" + std::to_string(req.body.size()) + "}", "application/json");
    });
    server.Get("/allowed/cookie", [](const httplib::Request& req, httplib::Response& res) {
      // Echoes the Cookie header as the body. A missing header reads as an empty string, so an
      // empty body means no cookie was sent.
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.Get("/allowed/redirect", [](const httplib::Request&, httplib::Response& res) {
      // Answers 302 with a target on the same origin whose path is not on the fixture's
      // allow-list.
      res.set_redirect("/elsewhere");
    });
    server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) { res.set_content("no", "text/plain"); });
    // Takes a free port and binds it before the thread starts, so origin() is valid as soon as the
    // constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave listen() blocked forever.
    for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // stop() makes listen_after_bind() return so that join() can finish. Destroying a thread that is
  // still joinable would end the whole test program.
  ~LoopbackServer() {
    server.stop();
    thread.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

struct HttpFixture : ::testing::Test {
  HttpFixture() {
    auto b = std::make_unique<FakeBackend>();
    // The raw pointer is taken before the move because b is empty afterwards. The app owns the
    // backend, so the pointer is good only while app lives.
    backend = b.get();
    app = std::make_unique<App>(std::move(b));
    // Loopback stands in for the deployment's origins: one exact URL, like the token endpoint.
    client = std::make_shared<HttpClient>(AllowList({server.origin() + "/allowed/echo", server.origin() + "/allowed/cookie",
                                                     server.origin() + "/allowed/redirect"}));
    app->add_service(client);
    app->build();
  }
  // Declared first: the constructor body needs its port for the allow-list, and it is destroyed
  // last, after the client and app that talk to it.
  LoopbackServer server;
  FakeBackend* backend;
  std::unique_ptr<App> app;
  // Shared with the app, so perform() called here and the net.* commands use one client and one
  // set of cookies.
  std::shared_ptr<HttpClient> client;
};

TEST_F(HttpFixture, AllowedRequestRoundTripsThroughTheFetchCommands) {
  // The method is given in lower case and must reach the server as POST. The %2F in the body must
  // arrive as written, neither decoded nor encoded again.
  auto rid = call(*app, *backend, "net.prepare",
                  {{"request",
                    {{"method", "post"},
                     {"url", server.origin() + "/allowed/echo"},
                     {"headers", Json::array({Json::array({"X-Kiv", "1"}),
                                              Json::array({"Content-Type", "application/x-www-form-urlencoded"})})},
                     {"body", "code=a%2Fb&grant_type=authorization_code"}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  EXPECT_EQ(server.hits, 0) << "fetch only registers the request";
  auto sent = call(*app, *backend, "net.send", {{"id", rid.value}});
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_EQ(sent.value["status"], 201);
  EXPECT_EQ(sent.value["statusText"], "Created");
  bool has_type = false;
  // Headers come back as name and value pairs. The server adds others of its own, so the loop
  // searches instead of relying on a position.
  for (auto& h : sent.value["headers"]) has_type |= h[0] == "Content-Type" && h[1] == "application/json";
  EXPECT_TRUE(has_type) << sent.value.dump();
  auto body = call(*app, *backend, "net.read", {{"id", rid.value}});
  ASSERT_TRUE(body.ok) << body.value;
  // net.read returns the body as base64 text. The server counted 40 bytes: 10 for code=a%2Fb, 1
  // for the ampersand and 29 for the grant_type pair.
  EXPECT_EQ(base64_decode(body.value.get<std::string>()), "{\"seen\":40}");
  EXPECT_EQ(server.last_method, "POST");
  EXPECT_EQ(server.last_header, "1");
  EXPECT_EQ(server.last_body, "code=a%2Fb&grant_type=authorization_code");
  // The request is forgotten once its body was read.
  EXPECT_FALSE(call(*app, *backend, "net.read", {{"id", rid.value}}).ok);
}

TEST_F(HttpFixture, CookiesOfOneRequestGoWithTheNext) {
  HttpRequest post;
  post.method = "POST";
  post.url = server.origin() + "/allowed/echo";
  client->perform(post);
  HttpRequest get;
  get.url = server.origin() + "/allowed/cookie";
  // Only the name and value are sent back; the Path attribute stays with the client.
  EXPECT_EQ(client->perform(get).body, "sid=abc");
}

TEST_F(HttpFixture, RequestsOffTheListAreRefusedBeforeSending) {
  // In turn: another path, a longer path under a listed one (an exact entry is not a prefix), the
  // same machine under another host name, and a scheme that is not HTTP.
  for (std::string url : {server.origin() + "/elsewhere", server.origin() + "/allowed/echo/more",
                          std::string("http://localhost:") + std::to_string(server.port) + "/allowed/echo",
                          std::string("file:///etc/hostname")}) {
    // The refusal already comes from net.prepare, so no id is given out that net.send could use.
    auto r = call(*app, *backend, "net.prepare", {{"request", {{"url", url}}}});
    EXPECT_FALSE(r.ok) << url;
    EXPECT_NE(r.value.get<std::string>().find("may not send requests"), std::string::npos) << r.value;
  }
  EXPECT_EQ(server.hits, 0);
}

TEST_F(HttpFixture, RedirectsAreNotFollowedOffTheList) {
  HttpRequest get;
  get.url = server.origin() + "/allowed/redirect";
  auto r = client->perform(get);
  EXPECT_EQ(r.status, 302);
  // Following the redirect would have made this 2, since /elsewhere is counted as well.
  EXPECT_EQ(server.hits, 1);
}

TEST_F(HttpFixture, MalformedArgumentsNameTheArgument) {
  // The rows are: no request, a string for it, a header with a name but no value, headers as an
  // object instead of an array of pairs, and a body that is not a string. The error names the
  // top-level argument even when the fault lies deeper.
  struct Case {
    Json args;
    std::string needle;
  } cases[] = {
      {Json::object(), "`request`"},
      {{{"request", "x"}}, "`request`"},
      {{{"request", {{"url", server.origin() + "/allowed/echo"}, {"headers", Json::array({Json::array({"a"})})}}}}, "`request`"},
      {{{"request", {{"url", server.origin() + "/allowed/echo"}, {"headers", {{"a", "b"}}}}}}, "`request`"},
      {{{"request", {{"url", server.origin() + "/allowed/echo"}, {"body", {{"k", 1}}}}}}, "`request`"},
  };
  for (auto& c : cases) {
    auto r = call(*app, *backend, "net.prepare", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_NE(r.value.get<std::string>().find(c.needle), std::string::npos) << r.value;
  }
  // Every prepare above failed, so neither a negative id nor a large one belongs to a request.
  EXPECT_FALSE(call(*app, *backend, "net.send", {{"id", -1}}).ok);
  EXPECT_FALSE(call(*app, *backend, "net.send", {{"id", 999}}).ok);
}

TEST_F(HttpFixture, FailedConnectionRejectsWithTheCause) {
  // The wildcard lets /x past the allow-list, so the failure comes from connecting and not from a
  // refusal.
  HttpClient closed(AllowList({"http://127.0.0.1:1/*"}));
  HttpRequest get;
  get.url = "http://127.0.0.1:1/x";
  try {
    closed.perform(get);
    FAIL() << "expected a failure";
  } catch (const CommandError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
}

TEST_F(HttpFixture, LineBreaksInTheMethodOrHeadersAreRefusedBeforeSending) {
  // needle is the part the error must name: the method, the header name, or for a bad value the
  // header it belongs to. The last row passes a length of 3 because its value is 1, a NUL and 2,
  // and a plain C string would stop at the NUL.
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string needle;
  } cases[] = {
      {"GET\r\nX-Evil: 1", {}, "method"},
      {"GET /other HTTP/1.1\r\n", {}, "method"},
      {"", {}, "method"},
      {"GE T", {}, "method"},
      {"GET", {{"X-Kiv\r\nX-Evil", "1"}}, "header name"},
      {"GET", {{"X-Kiv: 1\nX-Evil", "1"}}, "header name"},
      {"GET", {{"", "1"}}, "header name"},
      {"GET", {{"X Kiv", "1"}}, "header name"},
      {"GET", {{"X-Kiv", "1\r\nX-Evil: 2"}}, "X-Kiv"},
      {"GET", {{"X-Kiv", "1\nX-Evil: 2"}}, "X-Kiv"},
      {"GET", {{"X-Kiv", "1\rX-Evil: 2"}}, "X-Kiv"},
      {"GET", {{"X-Kiv", std::string("1\0002", 3)}}, "X-Kiv"},
  };
  for (auto& c : cases) {
    HttpRequest req;
    req.method = c.method;
    req.url = server.origin() + "/allowed/cookie";
    req.headers = c.headers;
    try {
      client->perform(req);
      // ADD_FAILURE lets the remaining rows run, where FAIL would leave the test. Dumping as JSON
      // shows line breaks as escapes.
      ADD_FAILURE() << "sent: " << Json(c.method).dump() << " " << Json(c.headers).dump();
    } catch (const CommandError& e) {
      EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
    }
    // The page's command refuses the same request when it is prepared.
    Json headers = Json::array();
    // headers starts as an array, so each {k, v} is appended as a two-element array, the shape
    // net.prepare takes.
    for (auto& [k, v] : c.headers) headers.push_back({k, v});
    auto r = call(*app, *backend, "net.prepare",
                  {{"request", {{"method", c.method}, {"url", req.url}, {"headers", headers}}}});
    EXPECT_FALSE(r.ok) << Json(c.method).dump() << " " << headers.dump();
  }
  // Has to come before the valid request below, which does reach the server.
  EXPECT_EQ(server.hits, 0);
  // Ordinary values (tabs and non-ASCII text included) still go through.
  HttpRequest fine;
  fine.url = server.origin() + "/allowed/cookie";
  fine.headers = {{"X-Kiv", "a\tb \xc3\xa9"}};
  EXPECT_EQ(client->perform(fine).status, 200);
}

// A server that accepts connections and never answers.
struct StalledServer {
  int fd = -1;
  int port = 0;
  StalledServer() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() below finds out
    // which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The kernel completes connections into this backlog although accept() is never called.
    // Clients therefore connect, send and wait; 64 leaves room for the six at once in the test
    // below.
    listen(fd, 64);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~StalledServer() { close(fd); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/slow"; }
};

TEST(HttpStalled, ATransferEndsAtItsTotalBound) {
  StalledServer stalled;
  HttpClient client(AllowList({stalled.url()}));
  client.set_total_timeout(std::chrono::milliseconds(1500));
  HttpRequest get;
  get.url = stalled.url();
  auto t0 = std::chrono::steady_clock::now();
  try {
    client.perform(get);
    FAIL() << "a stalled server answered";
  } catch (const CommandError& e) {
    // The text tells the time bound apart from a failed connection, which would also throw
    // CommandError.
    EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
  }
  // Far above the 1.5 second bound, to allow for a busy machine while still catching a transfer
  // that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(HttpStalled, NoteTakerCallsAndExitDoNotWaitForStuckRequests) {
  StalledServer stalled;
  auto b = std::make_unique<FakeBackend>();
  FakeBackend* backend = b.get();
  auto app = std::make_unique<App>(std::move(b));
  auto client = std::make_shared<HttpClient>(AllowList({stalled.url()}));
  app->add_service(client);
  std::atomic<int> journal_writes{0};
  app->add_queue("kiv-audio", 4);
  // Runs on its own named queue and returns the running count, so the three calls below must
  // answer 1, 2 and 3.
  app->command(
      "kiv_audio", CommandKind::async, [&](Invocation&) -> Json { return ++journal_writes; }, "kiv-audio");
  app->build();
  // Six stuck server calls: more than the shared workers.
  std::atomic<int> failed{0};
  for (int i = 0; i < 6; ++i) {
    auto id = call(*app, *backend, "net.prepare", {{"request", {{"url", stalled.url()}}}});
    ASSERT_TRUE(id.ok) << id.value;
    // invoke() does not wait for the answer as call() does; waiting here would block on the first
    // stuck request.
    app->invoke("main", "net.send", {{"id", id.value}}, [&](bool ok, const Json&) {
      if (!ok) ++failed;
    });
  }
  // Gives the sends time to start and get stuck before the clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(call(*app, *backend, "kiv_audio", {{"req", {{"op", "journalAppend"}}}}).value, i);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // Ending the program stops the stuck transfers instead of waiting for them.
  t0 = std::chrono::steady_clock::now();
  // The local client pointer still holds the service, so the app's own teardown has to stop the
  // transfers; the client's destructor has not run yet.
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(HttpCookies, TheJarIsReadOnceAtTheFirstRequestAndWrittenPrivatelyAtExit) {
  LoopbackServer server;
  char tmpl[] = "/tmp/kiv-jar-XXXXXX";
  // mkdtemp() replaces the Xs in place, which is why tmpl is a writable array and not a literal
  // pointer.
  std::filesystem::path dir = mkdtemp(tmpl);
  auto jar = dir / ".cookies";
  AllowList allow({server.origin() + "/allowed/echo", server.origin() + "/allowed/cookie"});
  HttpRequest post;
  post.method = "POST";
  post.url = server.origin() + "/allowed/echo";
  HttpRequest get;
  get.url = server.origin() + "/allowed/cookie";
  {
    // The end of this block destroys the app, which stands for the program's exit and is when the
    // jar is written.
    auto b = std::make_unique<FakeBackend>();
    App app(std::move(b));
    auto client = std::make_shared<HttpClient>(allow, jar);
    app.add_service(client);
    app.build();
    client->perform(post);
    // Not written on every request: only at exit.
    EXPECT_FALSE(std::filesystem::exists(jar));
    // Something else changing the file while the program runs is not read back.
    std::ofstream(jar) << "127.0.0.1\tFALSE\t/\tFALSE\t0\tother\tx\n";
    // The cookie named other, just put in the file, is absent: the cookies in memory count.
    EXPECT_EQ(client->perform(get).body, "sid=abc");
  }
  ASSERT_TRUE(std::filesystem::exists(jar));
  struct stat st{};
  ASSERT_EQ(stat(jar.c_str(), &st), 0);
  // The mask drops the file type bits. The stream above created the file with the default mode, so
  // saving has to set the private mode even on an existing file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / ".cookies.tmp"));
  {
    // The next run sends the cookie the server set in the last one.
    HttpClient next(allow, jar);
    // An exact match also shows that the save replaced the line written from outside instead of
    // merging it.
    EXPECT_EQ(next.perform(get).body, "sid=abc");
  }
  {
    // A run that sends nothing never reads the jar, and leaves it as it was at exit.
    auto b = std::make_unique<FakeBackend>();
    App app(std::move(b));
    auto idle = std::make_shared<HttpClient>(allow, jar);
    app.add_service(idle);
    app.build();
  }
  {
    HttpClient after_idle(allow, jar);
    // Had the idle run saved its empty set of cookies, this body would be empty.
    EXPECT_EQ(after_idle.perform(get).body, "sid=abc");
  }
  // A jar that cannot be read starts empty.
  std::ofstream(jar) << "\x01\x02 not a cookie file";
  HttpClient broken(allow, jar);
  EXPECT_EQ(broken.perform(get).body, "");
  std::filesystem::remove_all(dir);
}

}  // namespace
