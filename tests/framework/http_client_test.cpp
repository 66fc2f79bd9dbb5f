// The HTTP client service against a real server on loopback: allowed requests go through with
// their method, headers and body; anything off the allow-list never reaches the network.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "framework/base64.h"
#include "framework/http_client.h"
#include "tests/framework/fake_backend.h"

using namespace kiv::framework;
using kiv::testing::call;
using kiv::testing::FakeBackend;

namespace {

struct LoopbackServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> hits{0};
  std::string last_body, last_header, last_method;

  LoopbackServer() {
    // Counted before routing, so every request that reaches the server counts, known path or not.
    server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++hits;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post("/allowed/echo", [this](const httplib::Request& req, httplib::Response& res) {
      last_body = req.body;
      last_method = req.method;
      last_header = req.get_header_value("X-Kiv");
      res.status = 201;
      res.set_header("Set-Cookie", "sid=abc; Path=/");
      res.set_content("{\"seen\":" + std::to_string(req.body.size()) + "}", "application/json");
    });
    server.Get("/allowed/cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.Get("/allowed/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/elsewhere");
    });
    server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) { res.set_content("no", "text/plain"); });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave listen() blocked forever.
    for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~LoopbackServer() {
    server.stop();
    thread.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

struct HttpFixture : ::testing::Test {
  HttpFixture() {
    auto b = std::make_unique<FakeBackend>();
    backend = b.get();
    app = std::make_unique<App>(std::move(b));
    // Loopback stands in for the deployment's origins: one exact URL, like the token endpoint.
    client = std::make_shared<HttpClient>(AllowList({server.origin() + "/allowed/echo", server.origin() + "/allowed/cookie",
                                                     server.origin() + "/allowed/redirect"}));
    app->add_service(client);
    app->build();
  }
  LoopbackServer server;
  FakeBackend* backend;
  std::unique_ptr<App> app;
  std::shared_ptr<HttpClient> client;
};

TEST_F(HttpFixture, AllowedRequestRoundTripsThroughTheFetchCommands) {
  auto rid = call(*app, *backend, "plugin:http|fetch",
                  {{"clientConfig",
                    {{"method", "post"},
                     {"url", server.origin() + "/allowed/echo"},
                     {"headers", Json::array({Json::array({"X-Kiv", "1"}),
                                              Json::array({"Content-Type", "application/x-www-form-urlencoded"})})},
                     {"data", "code=a%2Fb&grant_type=authorization_code"}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  EXPECT_EQ(server.hits, 0) << "fetch only registers the request";
  auto sent = call(*app, *backend, "plugin:http|fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_EQ(sent.value["status"], 201);
  EXPECT_EQ(sent.value["statusText"], "Created");
  bool has_type = false;
  for (auto& h : sent.value["headers"]) has_type |= h[0] == "Content-Type" && h[1] == "application/json";
  EXPECT_TRUE(has_type) << sent.value.dump();
  auto body = call(*app, *backend, "plugin:http|fetch_read_body", {{"rid", rid.value}});
  ASSERT_TRUE(body.ok) << body.value;
  EXPECT_EQ(base64_decode(body.value.get<std::string>()), "{\"seen\":40}");
  EXPECT_EQ(server.last_method, "POST");
  EXPECT_EQ(server.last_header, "1");
  EXPECT_EQ(server.last_body, "code=a%2Fb&grant_type=authorization_code");
  // The request is forgotten once its body was read.
  EXPECT_FALSE(call(*app, *backend, "plugin:http|fetch_read_body", {{"rid", rid.value}}).ok);
}

TEST_F(HttpFixture, CookiesOfOneRequestGoWithTheNext) {
  HttpRequest post;
  post.method = "POST";
  post.url = server.origin() + "/allowed/echo";
  client->perform(post);
  HttpRequest get;
  get.url = server.origin() + "/allowed/cookie";
  EXPECT_EQ(client->perform(get).body, "sid=abc");
}

TEST_F(HttpFixture, RequestsOffTheListAreRefusedBeforeSending) {
  for (std::string url : {server.origin() + "/elsewhere", server.origin() + "/allowed/echo/more",
                          std::string("http://localhost:") + std::to_string(server.port) + "/allowed/echo",
                          std::string("file:///etc/hostname")}) {
    auto r = call(*app, *backend, "plugin:http|fetch", {{"clientConfig", {{"url", url}}}});
    EXPECT_FALSE(r.ok) << url;
    EXPECT_NE(r.value.get<std::string>().find("not allowed"), std::string::npos) << r.value;
  }
  EXPECT_EQ(server.hits, 0);
}

TEST_F(HttpFixture, RedirectsAreNotFollowedOffTheList) {
  HttpRequest get;
  get.url = server.origin() + "/allowed/redirect";
  auto r = client->perform(get);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(server.hits, 1);
}

TEST_F(HttpFixture, MalformedArgumentsNameTheArgument) {
  struct Case {
    Json args;
    std::string needle;
  } cases[] = {
      {Json::object(), "`clientConfig`"},
      {{{"clientConfig", "x"}}, "`clientConfig`"},
      {{{"clientConfig", {{"url", server.origin() + "/allowed/echo"}, {"headers", Json::array({Json::array({"a"})})}}}}, "`clientConfig`"},
      {{{"clientConfig", {{"url", server.origin() + "/allowed/echo"}, {"headers", {{"a", "b"}}}}}}, "`clientConfig`"},
      {{{"clientConfig", {{"url", server.origin() + "/allowed/echo"}, {"data", {{"k", 1}}}}}}, "`clientConfig`"},
  };
  for (auto& c : cases) {
    auto r = call(*app, *backend, "plugin:http|fetch", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_NE(r.value.get<std::string>().find(c.needle), std::string::npos) << r.value;
  }
  EXPECT_FALSE(call(*app, *backend, "plugin:http|fetch_send", {{"rid", -1}}).ok);
  EXPECT_FALSE(call(*app, *backend, "plugin:http|fetch_send", {{"rid", 999}}).ok);
}

TEST_F(HttpFixture, FailedConnectionRejectsWithTheCause) {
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

}  // namespace
