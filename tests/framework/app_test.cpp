// The application object: commands, typed states, events and hooks, on a display-less backend.
#include <gtest/gtest.h>

#include <thread>

#include "framework/app.h"
#include "framework/args.h"
#include "tests/framework/fake_backend.h"

using namespace kiv::framework;
using kiv::testing::call;
using kiv::testing::FakeBackend;

namespace {

// Drives a real App through a FakeBackend, so commands, states, events and hooks run without a
// display. Tests register handlers on the App, then invoke them through call(), which drains the
// backend's queue until the reply arrives. Handler failures come back as a reply with ok false and
// a message, while a failure during setup leaves build() as an exception. What the App did to
// windows or to the process is read from the records the fake keeps.
struct Counter {
  int n = 0;
};

struct AppFixture : ::testing::Test {
  AppFixture() {
    auto b = std::make_unique<FakeBackend>();
    // The raw pointer is taken before the move, since b is null afterwards. The App then owns the
    // backend, so the pointer is good for as long as app lives.
    backend = b.get();
    app = std::make_unique<App>(std::move(b));
  }
  FakeBackend* backend;
  std::unique_ptr<App> app;
};

TEST_F(AppFixture, UnknownCommandIsRejectedWithItsName) {
  auto r = call(*app, *backend, "kiv_nothing");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "no command is called kiv_nothing");
}

TEST_F(AppFixture, StateLookupFailsNamingParameterAndCommandUntilManaged) {
  // The handler looks its state up on each call, not at registration. That is why the same command
  // fails first and works once manage() has run, with no second registration.
  app->command("count", CommandKind::sync, [](Invocation& inv) -> Json { return ++inv.app.state<Counter>(inv, "counter").n; });
  auto before = call(*app, *backend, "count");
  EXPECT_FALSE(before.ok);
  std::string text = before.value.get<std::string>();
  EXPECT_NE(text.find("not set up"), std::string::npos) << text;
  EXPECT_NE(text.find("`counter`"), std::string::npos) << text;
  EXPECT_NE(text.find("`count`"), std::string::npos) << text;

  app->manage(std::make_shared<Counter>());
  // Results 1 and then 2 show that both calls increment the one managed Counter and not a copy.
  EXPECT_EQ(call(*app, *backend, "count").value, 1);
  EXPECT_EQ(call(*app, *backend, "count").value, 2);
}

TEST_F(AppFixture, SyncCommandsRunInlineAndAsyncOnesOnAWorkerWithTheReplyBackOnTheLoop) {
  auto ui = std::this_thread::get_id();
  std::thread::id sync_thread, async_thread;
  app->command("s", CommandKind::sync, [&](Invocation&) -> Json { sync_thread = std::this_thread::get_id(); return 1; });
  app->command("a", CommandKind::async, [&](Invocation&) -> Json { async_thread = std::this_thread::get_id(); return 2; });
  std::thread::id reply_thread;
  bool replied = false;
  app->invoke("main", "a", Json::object(), [&](bool ok, const Json& v) {
    reply_thread = std::this_thread::get_id();
    replied = ok && v == 2;
  });
  // The worker may already be done here, but its reply waits in the backend's queue, which nothing
  // has drained yet.
  EXPECT_FALSE(replied) << "an async reply must wait for the event loop";
  // Waiting for the reply also makes async_thread readable: the worker wrote it before its reply
  // was queued under the backend's lock.
  ASSERT_TRUE(backend->drain_until([&] { return replied; }));
  EXPECT_EQ(reply_thread, ui);
  EXPECT_NE(async_thread, ui);
  EXPECT_EQ(call(*app, *backend, "s").value, 1);
  EXPECT_EQ(sync_thread, ui);
}

TEST_F(AppFixture, ArgumentErrorsNameTheArgumentAndTheCommand) {
  app->command("hold", CommandKind::sync, [](Invocation& inv) -> Json { return required_bool_arg(inv, "hold"); });
  app->command("text", CommandKind::sync, [](Invocation& inv) -> Json {
    auto v = optional_string_arg(inv, "clientId");
    return v ? Json(*v) : Json(nullptr);
  });
  // A required bool takes JSON true and false alone, so "true", 1 and null all fail. For an
  // optional string, absent and null both mean no value, while 5 or an array is still an error.
  struct Case {
    std::string command;
    Json args;
    bool ok;
    Json value;
  } cases[] = {
      {"hold", {{"hold", true}}, true, true},
      {"hold", {{"hold", false}}, true, false},
      {"hold", Json::object(), false, nullptr},
      {"hold", {{"hold", "true"}}, false, nullptr},
      {"hold", {{"hold", 1}}, false, nullptr},
      {"hold", {{"hold", nullptr}}, false, nullptr},
      {"text", Json::object(), true, nullptr},
      {"text", {{"clientId", nullptr}}, true, nullptr},
      {"text", {{"clientId", "x"}}, true, "x"},
      {"text", {{"clientId", 5}}, false, nullptr},
      {"text", {{"clientId", Json::array()}}, false, nullptr},
  };
  for (auto& c : cases) {
    auto r = call(*app, *backend, c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args.dump();
    if (c.ok) {
      EXPECT_EQ(r.value, c.value) << c.args.dump();
    } else {
      std::string text = r.value.get<std::string>();
      // For "hold" the argument and the command share a name, so the "text" rows are the ones that
      // prove both names are in the message.
      std::string arg = c.command == "hold" ? "`hold`" : "`clientId`";
      EXPECT_NE(text.find(arg), std::string::npos) << text;
      EXPECT_NE(text.find("`" + c.command + "`"), std::string::npos) << text;
    }
  }
}

TEST_F(AppFixture, EventsReachEveryWindowAndSurviveHostilePayloads) {
  WindowOptions a, b;
  a.label = "main";
  b.label = "signin-0";
  app->create_window(a);
  app->create_window(b);
  // Emitting from a second thread checks that events may start off the loop. The join comes before
  // drain(), which does not wait, so the event is already queued when the queue is emptied.
  std::thread([&] { app->emit("kiv-audio", {{"type", "line"}, {"text", "</script>\"\xff"}}); }).join();
  backend->drain();
  for (auto* label : {"main", "signin-0"}) {
    auto& scripts = backend->fake(label)->scripts;
    ASSERT_EQ(scripts.size(), 1u) << label;
    EXPECT_NE(scripts[0].find("\"kiv-audio\""), std::string::npos);
    // Invalid UTF-8 is replaced, never thrown on; the payload is JSON, so quotes stay escaped.
    EXPECT_NE(scripts[0].find("\\\""), std::string::npos);
  }
}

TEST_F(AppFixture, SetupFailureFailsTheBuild) {
  app->on_setup([](App&) { throw std::runtime_error("no window labelled main"); });
  EXPECT_THROW(app->build(), std::runtime_error);
}

TEST_F(AppFixture, ExitRequestRunsOnceThenQuits) {
  int requested = 0;
  // The comparison adds 1 for an exit request and 0 for other events.
  app->on_run_event([&](App&, RunEventKind k) { requested += k == RunEventKind::exit_requested; });
  app->exit(0);
  app->exit(0);
  EXPECT_EQ(requested, 1);
  // The fake starts with quit_code at -1, so 0 proves that quit was really called.
  EXPECT_EQ(backend->quit_code, 0);
}

TEST_F(AppFixture, WindowCloseCanBePrevented) {
  app->on_window_event([](App&, WindowEvent& ev) { ev.prevent_close = ev.label == "main"; });
  WindowEvent main{WindowEventKind::close_requested, "main"};
  WindowEvent other{WindowEventKind::close_requested, "signin-0"};
  // Each event is passed by reference, and the hook's answer is read back from the same object.
  app->handle_window_event(main);
  app->handle_window_event(other);
  EXPECT_TRUE(main.prevent_close);
  EXPECT_FALSE(other.prevent_close);
}

}  // namespace
