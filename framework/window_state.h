// The window-state service: saves each window's placement to a JSON file and restores it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/platform.h"

namespace kiv::framework {

struct SavedWindowState {
  unsigned width = 0, height = 0;  // inner size, physical pixels
  int x = 0, y = 0, prev_x = 0, prev_y = 0;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
};

class WindowState : public Service {
 public:
  explicit WindowState(std::filesystem::path file) : file_(std::move(file)) {}
  std::string name() const override { return "window-state"; }
  const std::filesystem::path& file() const { return file_; }

  // Saves the window's state into the file (other labels kept). Failures are ignored.
  void save(Window& w);
  void save_all(App& app);
  // Applies the saved state of w's label, showing it if it was visible. False when none is saved.
  bool restore(Window& w);
  std::optional<SavedWindowState> load(const std::string& label) const;

  static Json to_json(const SavedWindowState& s);
  static std::optional<SavedWindowState> from_json(const Json& j);

 private:
  std::filesystem::path file_;
};

}  // namespace kiv::framework
