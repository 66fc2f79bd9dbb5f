#include "framework/window_state.h"

#include <algorithm>
#include <fstream>

namespace kiv::framework {

Json WindowState::to_json(const SavedWindowState& s) {
  return {{"width", s.width}, {"height", s.height}, {"x", s.x}, {"y", s.y}, {"prev_x", s.prev_x},
          {"prev_y", s.prev_y}, {"maximized", s.maximized}, {"visible", s.visible},
          {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
}

// Width, height, x and y are required: a missing one throws and the whole entry counts as not
// saved. The other fields fall back to defaults, prev_x and prev_y to x and y.
std::optional<SavedWindowState> WindowState::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  try {
    SavedWindowState s;
    s.width = j.at("width").get<unsigned>();
    s.height = j.at("height").get<unsigned>();
    s.x = j.at("x").get<int>();
    s.y = j.at("y").get<int>();
    s.prev_x = j.value("prev_x", s.x);
    s.prev_y = j.value("prev_y", s.y);
    s.maximized = j.value("maximized", false);
    s.visible = j.value("visible", true);
    s.decorated = j.value("decorated", true);
    s.fullscreen = j.value("fullscreen", false);
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

static Json read_file(const std::filesystem::path& p) {
  std::ifstream is(p);
  if (!is) return Json::object();
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so reads as an empty one.
  Json j = Json::parse(is, nullptr, false);
  return j.is_object() ? j : Json::object();
}

std::optional<SavedWindowState> WindowState::load(const std::string& label) const {
  Json j = read_file(file_);
  auto it = j.find(label);
  if (it == j.end()) return std::nullopt;
  return from_json(*it);
}

void WindowState::save(Window& w) {
  auto g = w.geometry();
  int scale = std::max(1, w.scale_factor());
  SavedWindowState s;
  auto old = load(w.label());
  s.width = static_cast<unsigned>(std::max(0, g.width * scale));
  s.height = static_cast<unsigned>(std::max(0, g.height * scale));
  s.x = g.x * scale;
  s.y = g.y * scale;
  s.maximized = g.maximized;
  s.fullscreen = g.fullscreen;
  s.decorated = g.decorated;
  s.visible = g.visible;
  // While maximised the size and place are the maximised ones; keep the normal ones to go back to:
  // the window's own when it knows them, else the last saved ones.
  if ((g.maximized || g.fullscreen) && g.normal) {
    // With scale 2, a normal size of 800 by 600 is stored as 1600 by 1200, while x and y keep the
    // maximised place.
    s.width = static_cast<unsigned>(std::max(0, g.normal->width * scale));
    s.height = static_cast<unsigned>(std::max(0, g.normal->height * scale));
    s.prev_x = g.normal->x * scale;
    s.prev_y = g.normal->y * scale;
  } else if ((g.maximized || g.fullscreen) && old) {
    s.width = old->width;
    s.height = old->height;
    // Takes prev_x, not x: if the last save was also of a maximised window, its x is the maximised
    // place.
    s.prev_x = old->prev_x;
    s.prev_y = old->prev_y;
  } else {
    s.prev_x = s.x;
    s.prev_y = s.y;
  }
  Json j = read_file(file_);
  j[w.label()] = to_json(s);
  write_file_atomically(file_, j.dump(2));
}

void WindowState::save_all(App& app) {
  for (Window* w : app.windows()) save(*w);
}

bool WindowState::restore(Window& w) {
  auto s = load(w.label());
  if (!s) return false;
  int scale = std::max(1, w.scale_factor());
  Window::Geometry g;
  g.width = static_cast<int>(s->width) / scale;
  g.height = static_cast<int>(s->height) / scale;
  // A maximised window gets its normal place here, so that it has somewhere to return to. With
  // scale 2, a prev_x of 200 becomes 100.
  g.x = (s->maximized || s->fullscreen ? s->prev_x : s->x) / scale;
  g.y = (s->maximized || s->fullscreen ? s->prev_y : s->y) / scale;
  g.maximized = s->maximized;
  g.fullscreen = s->fullscreen;
  g.decorated = s->decorated;
  g.visible = s->visible;
  w.apply_geometry(g);
  return true;
}

}  // namespace kiv::framework
