#include "framework/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fstream>

namespace kiv::framework {

bool folder_only_user_writes(const std::filesystem::path& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  if (st.st_mode & S_IWOTH) return false;
  return !(st.st_mode & S_IWGRP) || st.st_gid == getegid();
}

bool write_file_atomically(const std::filesystem::path& path, const std::string& text, unsigned mode) {
  std::error_code ec;
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::create_directories(dir, ec);
  // A folder another user may write to could swap the file under us between write and rename.
  if (!folder_only_user_writes(dir)) return false;
  // An unguessable new name, created exclusively: a link planted beside the target is never followed.
  std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
  size_t off = 0;
  while (ok && off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ok = ok && off == text.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

Json WindowState::to_json(const SavedWindowState& s) {
  return {{"width", s.width}, {"height", s.height}, {"x", s.x}, {"y", s.y}, {"prev_x", s.prev_x},
          {"prev_y", s.prev_y}, {"maximized", s.maximized}, {"visible", s.visible},
          {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
}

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
    s.width = static_cast<unsigned>(std::max(0, g.normal->width * scale));
    s.height = static_cast<unsigned>(std::max(0, g.normal->height * scale));
    s.prev_x = g.normal->x * scale;
    s.prev_y = g.normal->y * scale;
  } else if ((g.maximized || g.fullscreen) && old) {
    s.width = old->width;
    s.height = old->height;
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
