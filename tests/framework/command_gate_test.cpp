// The command channel in the real web view (needs a display): only the top document of the app's
// origin in the main window reaches the program's commands. A data: frame inside the app page, a
// data: document in the main window and popups try every road to a command and are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/framework/web_view_support.h"

using namespace kiv::framework;
using namespace std::chrono_literals;
using kiv::test::js;
using kiv::test::js_until;
using kiv::test::pump_until;

namespace {

// Loads a small page in a real GTK web view and tries to run the "probe" command from the page
// itself, from a frame, from popups and from a foreign document in the main window. The fixture
// counts each run of probe and records the calling window, so a refusal shows both in what the
// script sees and in an unchanged count. Scripts go in through js(), which turns the GTK loop
// until the result is back. The page's own first script notes whether the bridge already existed
// when it ran.
const char* kIndex = R"(<!doctype html><title>app</title>
<script>window.__sawBridge = typeof window.__KIV__ + ':' + typeof (window.__KIV__ && window.__KIV__.invoke);</script>)";

struct GateFixture : ::testing::Test {
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under tools/dev/test-env.sh)";
    index_ = brotli_compress(kIndex);
    entries_[0] = {"/index.html", reinterpret_cast<const uint8_t*>(index_.data()), index_.size(), strlen(kIndex)};
    table_ = AssetTable{entries_, 1};
    GtkBackendOptions o;
    o.app_scheme = "kivtest";
    o.assets = &table_;
    if (!data_dir_.empty()) o.data_dir = data_dir_;
    app_ = std::make_unique<App>(std::make_unique<GtkBackend>(o));
    app_->command("probe", CommandKind::sync, [this](Invocation& inv) -> Json {
      ++probes_;
      callers_.push_back(inv.window);
      return "ran";
    });
    app_->build();
    WindowOptions wo;
    wo.label = "main";
    wo.url = "kivtest://app/index.html";
    wo.on_new_window = [this](const NewWindowRequest&, NewWindowContext& ctx) -> Window* {
      WindowOptions po;
      po.label = "popup-" + std::to_string(popups_++);
      po.ipc = true;  // asked for, and still never given to a popup
      po.init_scripts.push_back({"window.__popupScript = true;", false});
      return ctx.make_popup(po);
    };
    main_ = &app_->create_window(wo);
    ASSERT_TRUE(js_until(*main_, "return location.protocol + document.readyState", "kivtest:complete"));
  }
  void TearDown() override { app_.reset(); }

  std::string index_;
  AssetEntry entries_[1];
  AssetTable table_;
  std::unique_ptr<App> app_;
  Window* main_ = nullptr;
  std::atomic<int> probes_{0};
  std::vector<std::string> callers_;
  int popups_ = 0;
  std::filesystem::path data_dir_;  // empty: an ephemeral web context
};

TEST_F(GateFixture, TheAppPageReachesCommandsFromItsFirstScript) {
  EXPECT_EQ(js(*main_, "return window.__sawBridge"), "object:function");
  EXPECT_EQ(js(*main_, "return await window.__KIV__.invoke('probe', {})"), "ran");
  // An unknown command rejects with a plain string, not an Error object, and page code can rely on
  // that type.
  EXPECT_EQ(js(*main_, "try { await window.__KIV__.invoke('nothing'); return 'ran'; } catch (e) { return typeof e; }"),
            "string");
  // Still 1 after two invokes, since the unknown command ran nothing.
  EXPECT_EQ(probes_, 1);
  // Page scripts never see the native handler itself.
  EXPECT_EQ(js(*main_, "return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kiv)"),
            false);
}

TEST_F(GateFixture, ADataFrameInsideTheAppPageIsRefused) {
  // The frame tries the handler, the bridge, and posting a call to the app page; it reports back.
  std::string frame =
      "<script>"
      "var mh = window.webkit && window.webkit.messageHandlers;"
      "var tries = [];"
      "try { mh.kiv.postMessage({cmd: 'probe', args: {}}); tries.push('posted'); } catch (e) { tries.push('no handler'); }"
      "tries.push(typeof window.__KIV__);"
      "parent.postMessage({kivChannel: 'call', id: 4242, cmd: 'probe', args: {}}, '*');"
      "try { parent.__KIV__.invoke('probe'); tries.push('parent bridge'); } catch (e) { tries.push('no parent bridge'); }"
      "parent.postMessage({report: tries}, '*');"
      "</script>";
  // Dumping the frame's source as JSON turns it into a valid JavaScript string literal. The script
  // waits up to 100 times 20 ms for the report, then 500 ms more, so that a late reply to call
  // 4242 would still be counted.
  Json r = js(*main_,
              "const got = {replies: 0};"
              "window.addEventListener('message', e => { if (e.data && e.data.report) got.report = e.data.report;"
              "  if (e.data && e.data.kivChannel === 'reply' && e.data.id === 4242) got.replies++; });"
              "const f = document.createElement('iframe'); f.src = 'data:text/html,' + encodeURIComponent(" +
                  Json(frame).dump() +
                  ");"
                  "document.body.appendChild(f);"
                  "for (let i = 0; i < 100 && !got.report; i++) await new Promise(r => setTimeout(r, 20));"
                  "await new Promise(r => setTimeout(r, 500));"
                  "return got;");
  // A data: frame has an opaque origin, so reading parent.__KIV__ throws, which gives the third
  // entry.
  EXPECT_EQ(r["report"], Json({"no handler", "undefined", "no parent bridge"})) << r;
  EXPECT_EQ(r["replies"], 0) << r;
  EXPECT_EQ(probes_, 0);
}

TEST_F(GateFixture, PopupsGetTheirScriptButNoCommandChannel) {
  js(*main_, "window.__w = window.open('about:blank'); window.open('about:blank', '_blank', 'noopener'); return 1;");
  ASSERT_TRUE(pump_until([&] { return app_->window("popup-0") && app_->window("popup-1"); }));
  for (const char* label : {"popup-0", "popup-1"}) {
    Window* p = app_->window(label);
    p->load_url("data:text/html,<p>sign in</p>");
    ASSERT_TRUE(js_until(*p, "return location.protocol + document.readyState", "data:complete"))
        << label;
    EXPECT_EQ(js(*p, "return window.__popupScript === true"), true) << label;
    EXPECT_EQ(js(*p, "return typeof window.__KIV__"), "undefined") << label;
    EXPECT_EQ(js(*p, "return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kiv)"),
              false)
        << label;
    // A call posted to the app page from the popup is not the page's own.
    js(*p, "if (window.opener) window.opener.postMessage({kivChannel: 'call', id: 77, cmd: 'probe', args: {}}, '*'); return 1;");
  }
  // Even the app's own page, shown in a popup without an opener, reaches no command.
  Window* p1 = app_->window("popup-1");
  p1->load_url("kivtest://app/index.html");
  ASSERT_TRUE(js_until(*p1, "return location.protocol + document.readyState", "kivtest:complete"));
  EXPECT_EQ(js(*p1, "try { await window.__KIV__.invoke('probe', {}); return 'ran'; } catch (e) { return String(e); }"),
            "this page may not use the program's commands");
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(probes_, 0);
  // The main window still works, and events go to it only.
  EXPECT_EQ(js(*main_, "return await window.__KIV__.invoke('probe', {})"), "ran");
  EXPECT_EQ(callers_, std::vector<std::string>{"main"});
  js(*app_->window("popup-1"), "window.__KIV__ = {__emit: (e, p) => { window.__heard = p; }}; return 1;");
  app_->emit("kiv-secret", "transcript");
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(js(*app_->window("popup-1"), "return window.__heard === undefined"), true);
}

TEST_F(GateFixture, ADataDocumentInTheMainWindowIsRefusedAndHearsNoEvents) {
  main_->load_url(
      "data:text/html,<script>"
      "var mh = window.webkit && window.webkit.messageHandlers;"
      "window.__tries = [typeof window.__KIV__, !!(mh && mh.kiv)];"
      "window.addEventListener('message', e => { if (e.data && e.data.kivChannel === 'reply') window.__tries.push('reply'); });"
      "window.postMessage({kivChannel: 'call', id: 1, cmd: 'probe', args: {}}, '*');"
      "window.__KIV__ = {__emit: function (e, p) { window.__tries.push('heard ' + p); }};"
      "</script>");
  ASSERT_TRUE(js_until(*main_, "return location.protocol", "data:"));
  app_->emit("kiv-secret", "transcript");
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(js(*main_, "return window.__tries"), Json({"undefined", false}));
  EXPECT_EQ(probes_, 0);
}

// WebKit refuses every notification in an ephemeral context, as the program's is not.
struct StoredContextFixture : GateFixture {
  void SetUp() override {
    char dir[] = "/tmp/kiv-gate-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    data_dir_ = dir;
    GateFixture::SetUp();
  }
  void TearDown() override {
    GateFixture::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
};

// Desktop notifications: the app's own page may show them from the start; a page of another origin,
// in the main window or a popup, is refused when it asks.
TEST_F(StoredContextFixture, OnlyTheAppsOwnPageMayNotify) {
  EXPECT_EQ(js(*main_, "return Notification.permission"), "granted");
  EXPECT_EQ(js(*main_, "return await Notification.requestPermission()"), "granted");

  js(*main_, "window.open('about:blank'); return 1;");
  ASSERT_TRUE(pump_until([&] { return app_->window("popup-0") != nullptr; }));
  Window* p = app_->window("popup-0");
  p->load_url("kivtest://other/index.html");
  ASSERT_TRUE(pump_until([&] { return js(*p, "return location.host + document.readyState") == "othercomplete"; }));
  EXPECT_EQ(js(*p, "return await Notification.requestPermission()"), "denied");

  main_->load_url("kivtest://other/index.html");
  ASSERT_TRUE(pump_until([&] { return js(*main_, "return location.host + document.readyState") == "othercomplete"; }));
  EXPECT_EQ(js(*main_, "return Notification.permission"), "default");
  EXPECT_EQ(js(*main_, "return await Notification.requestPermission()"), "denied");
}

}  // namespace
