// The call panel's decisions: what it shows after each request and button, what the buttons send
// to the page, the running time, and how the page's texts are bounded.
#include <gtest/gtest.h>

#include <vector>

#include "shell/call_panel.h"
#include "shell/commands.h"

using namespace kiv::shell;
using nlohmann::json;

namespace {

// Keeps the last thing the panel asked for instead of drawing it. `showing` and `is_shown` are
// separate: hiding leaves `showing` as it was, so a test that cares about visibility has to check
// `is_shown`.
struct FakeView : PanelView {
  std::string showing;  // "live", "cutoff" or ""
  PanelFields fields;
  CutOffCard card;
  std::string clock;
  bool is_shown = false;
  void show_live(const PanelFields& f) override {
    showing = "live";
    fields = f;
  }
  void show_cut_off(const CutOffCard& c) override {
    showing = "cutoff";
    card = c;
  }
  void set_clock(const std::string& t) override { clock = t; }
  void set_shown(bool s) override { is_shown = s; }
  bool shown() const override { return is_shown; }
};

// `panel` comes last because members are built in the order they are declared: it takes a
// reference to `view`, and its hooks use the members above it.
struct Fixture {
  FakeView view;
  std::vector<json> events;
  bool main_visible = true;
  int brought_forward = 0;
  // Time in milliseconds moves only when a test changes it, so the clock texts are exact.
  int64_t now = 1'000'000;
  // The hooks are, in order: send an event to the page, bring the main window forward, ask whether
  // it is visible, and read the time. Bringing it forward also makes it visible, so a test that
  // needs it hidden again has to clear `main_visible` itself.
  CallPanel panel{view, CallPanel::Hooks{[this](const json& e) { events.push_back(e); }, [this] {
                                           ++brought_forward;
                                           main_visible = true;
                                         },
                                         [this] { return main_visible; }, [this] { return now; }}};
};

const json kLive = {{"op", "panel"},      {"client", "Maria Lopez"}, {"meta", "Call on this PC"},
                    {"say", "Ask who helps them."}, {"label", "Say next"},  {"status", "Rec"},
                    {"startedAt", 1'000'000 - 65'000}, {"pausedMs", 0},   {"paused", false},
                    {"warning", ""}};
const json kCard = {{"op", "panelCutOff"}, {"sessionId", "nts-1"}, {"client", "Maria Lopez"},
                    {"tag", "Cut off, saved automatically"}, {"resume", "You can resume it for 3 more hours."},
                    {"others", ""}, {"ahead", 0}};

TEST(CallPanel, ShowsWhatThePageSendsAndHidesOnPanelHide) {
  Fixture f;
  f.panel.request(kLive);
  EXPECT_TRUE(f.view.is_shown);
  EXPECT_EQ(f.view.showing, "live");
  EXPECT_EQ(f.view.fields.client, "Maria Lopez");
  EXPECT_EQ(f.view.fields.say, "Ask who helps them.");
  // The call started at 935,000 and it is now 1,000,000, so 65 seconds have run.
  EXPECT_EQ(f.view.clock, "1:05");
  // A request may carry only the line to say: the rest stays.
  f.panel.request({{"op", "panel"}, {"say", "Ask about the beneficiary."}});
  EXPECT_EQ(f.view.fields.say, "Ask about the beneficiary.");
  EXPECT_EQ(f.view.fields.client, "Maria Lopez");
  f.panel.request({{"op", "panelHide"}});
  EXPECT_FALSE(f.view.is_shown);
  // Hiding from the page also ends the live call, unlike the user's close button, which only puts
  // the panel away.
  EXPECT_FALSE(f.panel.live());
}

// The pause button works both ways: what it sends depends on the `paused` value the page last
// gave.
TEST(CallPanel, ButtonsSendThePanelActions) {
  struct Case {
    const char* name;
    json paused;
    PanelButton button;
    json expected;  // null: nothing sent
  };
  const std::vector<Case> cases = {
      {"pause while recording", false, PanelButton::pause, {{"type", "panel"}, {"action", "pause"}}},
      {"the same button while paused", true, PanelButton::pause, {{"type", "panel"}, {"action", "resume"}}},
      {"stop", false, PanelButton::stop, {{"type", "panel"}, {"action", "stop"}}},
      {"open", false, PanelButton::open, {{"type", "panel"}, {"action", "window"}}},
      {"close sends nothing", false, PanelButton::close, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // A copy, because each case sets its own `paused` and kLive is shared by the tests.
    json live = kLive;
    live["paused"] = c.paused;
    f.panel.request(live);
    f.panel.pressed(c.button);
    if (c.expected.is_null()) {
      EXPECT_TRUE(f.events.empty());
    } else {
      ASSERT_EQ(f.events.size(), 1u);
      EXPECT_EQ(f.events[0], c.expected);
    }
  }
}

TEST(CallPanel, ButtonsOfALiveCallDoNothingWithoutOne) {
  Fixture f;
  for (auto b : {PanelButton::pause, PanelButton::resume, PanelButton::stop, PanelButton::cut_off_add}) f.panel.pressed(b);
  EXPECT_TRUE(f.events.empty());
}

// The panel remembers that the user closed it. Later updates still change its fields but do not
// show it; only `show` set to true or the closing of the main window does.
TEST(CallPanel, ClosedByTheUserStaysClosedUntilSmallWindowOrAClosedMainWindow) {
  Fixture f;
  f.panel.request(kLive);
  f.panel.pressed(PanelButton::close);
  EXPECT_FALSE(f.view.is_shown);
  f.panel.request({{"op", "panel"}, {"status", "Paused"}, {"paused", true}});
  EXPECT_FALSE(f.view.is_shown) << "an update does not bring it back";
  EXPECT_EQ(f.view.fields.status, "Paused") << "but it is kept up to date";
  f.panel.request({{"op", "panel"}, {"show", true}});
  EXPECT_TRUE(f.view.is_shown) << "\"Small window\" brings it back";
  f.panel.pressed(PanelButton::close);
  f.panel.main_closed_during_call();
  EXPECT_TRUE(f.view.is_shown) << "closing the main window during a call shows it";
}

TEST(CallPanel, NeverLeavesACallRecordingWithNothingOnScreen) {
  Fixture f;
  f.panel.request(kLive);
  // Hidden only after the request, so that the close button finds no other window on screen and
  // has to call the hook.
  f.main_visible = false;
  f.panel.pressed(PanelButton::close);
  EXPECT_EQ(f.brought_forward, 1) << "closing the panel with the main window hidden shows the main window";
  // The call ends while the main window is hidden: the main window comes back with what follows.
  f.main_visible = false;
  f.panel.request({{"op", "panelHide"}});
  EXPECT_EQ(f.brought_forward, 2);
  EXPECT_FALSE(f.view.is_shown);
  // A call the page never described (the engine still records after a reload) still gets a panel.
  Fixture g;
  // No request came first, so the client and status below are the panel's own defaults.
  g.panel.main_closed_during_call();
  EXPECT_TRUE(g.view.is_shown);
  EXPECT_EQ(g.view.fields.client, "Unfiled call");
  EXPECT_EQ(g.view.fields.status, "Rec");
}

TEST(CallPanel, CutOffCardShowsWhenNoCallIsLiveAndItsButtonsNameTheSession) {
  Fixture f;
  f.panel.request(kCard);
  EXPECT_TRUE(f.view.is_shown);
  EXPECT_EQ(f.view.showing, "cutoff");
  EXPECT_EQ(f.view.card.tag, "Cut off, saved automatically");
  // A live call takes the panel; the card comes back after it.
  f.panel.request(kLive);
  EXPECT_EQ(f.view.showing, "live");
  f.panel.request({{"op", "panelHide"}});
  EXPECT_EQ(f.view.showing, "cutoff");
  EXPECT_TRUE(f.view.is_shown);
  for (auto [button, action] : std::vector<std::pair<PanelButton, std::string>>{
           {PanelButton::cut_off_add, "cut-off-add"},
           {PanelButton::cut_off_resume, "cut-off-resume"},
           {PanelButton::cut_off_close, "cut-off-close"}}) {
    SCOPED_TRACE(action);
    // Each button uses up the card, so each gets a fresh panel. The card in `f` is left alone for
    // the clearing below.
    Fixture g;
    g.panel.request(kCard);
    g.panel.pressed(button);
    ASSERT_EQ(g.events.size(), 1u);
    EXPECT_EQ(g.events[0], (json{{"type", "panel"}, {"action", action}, {"sessionId", "nts-1"}}));
    EXPECT_FALSE(g.view.is_shown) << "the card goes; the page sends it again if filing fails";
  }
  // With no live call to fall back on, clearing the card hides the panel.
  f.panel.request({{"op", "panelCutOff"}, {"clear", true}});
  EXPECT_FALSE(f.view.is_shown);
}

TEST(CallPanel, RunningTimeStopsWhilePaused) {
  struct Case {
    int64_t now, started, paused_ms;
    std::optional<int64_t> paused_since;
    const char* expected;
  };
  // The time is now, or the start of a pause, less the start and the paused time. 100,000 - 1,000
  // - 30,000 leaves 69 seconds, or 1:09. With a pause since 61,000 the later `now` does not count,
  // and 60,000 gives 1:00. A negative result shows as 0:00, and hours appear only once there is
  // one: 3,725 seconds is 1:02:05.
  for (auto& c : std::vector<Case>{
           {10'000, 0, 0, std::nullopt, "0:00"},               // no start time yet
           {65'999, 1'000, 0, std::nullopt, "1:04"},
           {100'000, 1'000, 30'000, std::nullopt, "1:09"},     // paused time taken off
           {500'000, 1'000, 0, 61'000, "1:00"},                 // stopped where the pause began
           {1'000, 5'000, 0, std::nullopt, "0:00"},             // a clock behind the page's
           {3'726'000, 1'000, 0, std::nullopt, "1:02:05"},
       }) {
    EXPECT_EQ(running_time(c.now, c.started, c.paused_ms, c.paused_since), c.expected) << c.now;
  }
  Fixture f;
  f.panel.request(kLive);
  f.now += 10'000;
  // The request does not say when the pause began, so the panel takes that from its own clock: 65
  // + 10 seconds gives 1:15, and the 50 seconds after it are not counted.
  f.panel.request({{"op", "panel"}, {"status", "Paused"}, {"paused", true}});
  f.now += 50'000;
  f.panel.tick();
  EXPECT_EQ(f.view.clock, "1:15") << "the clock waits while paused";
}

TEST(CallPanel, PageTextsAreBoundedAndWrongTypesIgnored) {
  PanelFields f;
  // A value of the wrong type is passed over and the field keeps its default; it is neither
  // converted nor an error for the whole request.
  merge_panel_fields({{"client", std::string(5000, 'a')}, {"say", 42}, {"startedAt", "soon"}, {"paused", "yes"}}, f);
  // The 3 extra bytes are for the mark put after a text that was cut.
  EXPECT_LE(f.client.size(), kPanelTextMax + 3);
  EXPECT_EQ(f.say, "");
  EXPECT_EQ(f.started_at, 0);
  EXPECT_FALSE(f.paused);
  // A cut never splits a character.
  PanelFields g;
  std::string accents;
  while (accents.size() < kPanelTextMax + 10) accents += "\xC3\xA9";
  merge_panel_fields({{"say", accents}}, g);
  // dump() throws on invalid UTF-8, so half a character left at the cut would fail the test here.
  EXPECT_TRUE(json(g.say).dump().find("\\ufffd") == std::string::npos);
  // Each of these characters takes two bytes, so without the 3-byte mark the length must be even.
  EXPECT_EQ((g.say.size() - 3) % 2, 0u);
  EXPECT_FALSE(parse_cut_off({{"op", "panelCutOff"}, {"client", "x"}}).has_value()) << "no session, no card";
}

TEST(CallPanel, TheShellAnswersThePanelRequestsItself) {
  for (auto op : {"panel", "panelCutOff", "panelHide", "front", "quitSaved"}) EXPECT_TRUE(is_shell_request({{"op", op}})) << op;
  // An `op` that is not a string, or a request that is not an object, gets a plain false and must
  // not throw.
  for (json req : {json{{"op", "start"}}, json{{"op", "journals"}}, json{{"op", 3}}, json::array()})
    EXPECT_FALSE(is_shell_request(req)) << req.dump();
}

}  // namespace
