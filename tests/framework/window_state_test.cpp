// Saved window placement: physical pixels in the file, the last normal size kept while maximised,
// other windows' records left alone, a damaged file read as empty.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/window_state.h"
#include "tests/framework/fake_backend.h"

using namespace kiv::framework;
using kiv::testing::FakeWindow;

namespace {

TEST(WindowState, SavesAndRestoresAllKinds) {
  char tmpl[] = "/tmp/kiv-ws-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  auto file = dir / "sub" / ".window-state.json";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"other": {"width": 1, "height": 2, "x": 3, "y": 4}})";
  WindowState ws(file);
  WindowOptions o;
  o.label = "main";
  FakeWindow w(o);
  w.scale = 2;
  w.geometry_ = {100, 50, 1440, 900, false, false, true, true};
  ws.save(w);
  auto s = ws.load("main");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 2880u);
  EXPECT_EQ(s->height, 1800u);
  EXPECT_EQ(s->x, 200);
  EXPECT_TRUE(ws.load("other"));

  // Maximised: keep the normal size and place to come back to.
  w.geometry_ = {0, 0, 1920, 1080, true, false, true, false};
  ws.save(w);
  s = ws.load("main");
  EXPECT_TRUE(s->maximized);
  EXPECT_FALSE(s->visible);
  EXPECT_EQ(s->width, 2880u);
  EXPECT_EQ(s->prev_x, 200);

  FakeWindow fresh(o);
  fresh.scale = 2;
  ASSERT_TRUE(ws.restore(fresh));
  EXPECT_EQ(fresh.geometry_.width, 1440);
  EXPECT_EQ(fresh.geometry_.x, 100);
  EXPECT_TRUE(fresh.geometry_.maximized);
  EXPECT_FALSE(fresh.geometry_.visible);

  std::ofstream(file) << "{broken";
  EXPECT_FALSE(ws.load("main"));
  std::filesystem::remove_all(dir);
}

TEST(WindowState, AFirstSaveWhileMaximisedKeepsTheNormalPlace) {
  char tmpl[] = "/tmp/kiv-ws-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  WindowState ws(dir / ".window-state.json");
  WindowOptions o;
  o.label = "main";
  FakeWindow w(o);
  // No earlier record: the window's own normal place is what un-maximising returns to, not 0,0.
  w.geometry_ = {0, 0, 1920, 1050, true, false, true, true, Window::Rect{240, 75, 1440, 900}};
  ws.save(w);
  auto s = ws.load("main");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->maximized);
  EXPECT_EQ(s->x, 0);
  EXPECT_EQ(s->prev_x, 240);
  EXPECT_EQ(s->prev_y, 75);
  EXPECT_EQ(s->width, 1440u);
  EXPECT_EQ(s->height, 900u);
  // Restoring places it there before maximising it.
  FakeWindow next(o);
  ASSERT_TRUE(ws.restore(next));
  EXPECT_EQ(next.geometry_.x, 240);
  EXPECT_EQ(next.geometry_.y, 75);
  EXPECT_EQ(next.geometry_.width, 1440);
  EXPECT_TRUE(next.geometry_.maximized);
  std::filesystem::remove_all(dir);
}

TEST(WindowState, RecordWithWrongTypesIsIgnored) {
  EXPECT_FALSE(WindowState::from_json(Json::parse(R"({"width": "1", "height": 2, "x": 0, "y": 0})")));
  EXPECT_FALSE(WindowState::from_json(Json::parse(R"({"width": 1})")));
  EXPECT_FALSE(WindowState::from_json(Json::parse(R"([1,2])")));
}

}  // namespace
