// The window-state service: saves each window's placement to a JSON file and restores it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.h"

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

// Whether `dir` is a folder no other user may write to: owned by the user (or root), not writable
// by others, and writable by a group only when that is the user's own group.
bool folder_only_user_writes(const std::filesystem::path& dir);

// Writes text to a new temporary file beside path (an unguessable name, created exclusively, with
// `mode` set on the open file), syncs it and renames it over path. Refuses (false) a folder that
// another user may write to: one owned by someone else, writable by others, or writable by a group
// that is not the user's own.
bool write_file_atomically(const std::filesystem::path& path, const std::string& text, unsigned mode = 0600);

}  // namespace kiv::framework
