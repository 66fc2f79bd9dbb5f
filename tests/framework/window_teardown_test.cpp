// Tearing the real web view down with work in flight (needs a display): an app destroyed while
// its popups load, scripts are unanswered and work is queued for the UI loop frees all of it once
// and runs none of it afterwards; a script answer for a window already gone is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/framework/web_view_support.h"

using namespace kiv::framework;
using namespace std::chrono_literals;
using kiv::test::js;
using kiv::test::js_until;
using kiv::test::pump_until;

namespace {

// Stands for what a late callback would touch; counts how many callbacks still hold it.
struct Token {
  bool ran = false;
};

struct WindowTeardown : ::testing::Test {
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under tools/dev/test-env.sh)";
    app_ = std::make_unique<App>(std::make_unique<GtkBackend>(GtkBackendOptions{}));
    app_->build();
    WindowOptions wo;
    wo.label = "main";
    wo.url = "data:text/html,<p>main</p>";
    wo.on_new_window = [this](const NewWindowRequest&, NewWindowContext& ctx) -> Window* {
      WindowOptions po;
      po.label = "popup-" + std::to_string(popups_++);
      return ctx.make_popup(po);
    };
    main_ = &app_->create_window(wo);
    ASSERT_TRUE(js_until(*main_, "return document.readyState", "complete"));
  }
  void TearDown() override { app_.reset(); }

  // A script that answers only after `ms`, its callback holding the token.
  void slow_call(Window& w, const std::shared_ptr<Token>& token, int ms) {
    w.call_js("await new Promise(r => setTimeout(r, " + std::to_string(ms) + ")); return 1;",
              [token](bool, const std::string&) { token->ran = true; });
  }

  std::unique_ptr<App> app_;
  Window* main_ = nullptr;
  int popups_ = 0;
};

TEST_F(WindowTeardown, AnAppTornDownWhileAPopupIsLoadingFreesEverythingOnce) {
  js(*main_, "window.__p = window.open('about:blank'); return 1;");
  ASSERT_TRUE(pump_until([&] { return app_->window("popup-0") != nullptr; }));
  app_->window("popup-0")->load_url("data:text/html,<p>sign in</p>");
  auto token = std::make_shared<Token>();
  slow_call(*main_, token, 200);
  slow_call(*app_->window("popup-0"), token, 200);
  // Work queued for the UI loop: an event for every window, and a closure of the caller's.
  app_->emit("kiv-late", "after the app");
  app_->post([token] { token->ran = true; });
  app_.reset();
  // The loop goes on (the next window of the program, the next test): nothing of the app runs.
  pump_until([&] { return token.use_count() == 1; }, kiv::test::kWebViewWait);
  pump_until([] { return false; }, 500ms);
  EXPECT_FALSE(token->ran);
  EXPECT_EQ(token.use_count(), 1) << "every callback freed";
}

TEST_F(WindowTeardown, AnAnswerForAWindowAlreadyGoneIsDropped) {
  js(*main_, "window.__p = window.open('about:blank'); return 1;");
  ASSERT_TRUE(pump_until([&] { return app_->window("popup-0") != nullptr; }));
  auto token = std::make_shared<Token>();
  slow_call(*app_->window("popup-0"), token, 200);
  app_->window("popup-0")->destroy();
  ASSERT_TRUE(pump_until([&] { return app_->window("popup-0") == nullptr; }));
  pump_until([&] { return token.use_count() == 1; }, kiv::test::kWebViewWait);
  pump_until([] { return false; }, 500ms);
  EXPECT_FALSE(token->ran);
  EXPECT_EQ(token.use_count(), 1);
  // The other window's scripts still answer.
  EXPECT_EQ(js(*main_, "return 2"), 2);
}

}  // namespace
