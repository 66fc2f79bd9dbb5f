// The GTK 3 + WebKitGTK 4.1 backend: windows with a web view, the app scheme serving the asset
// table, the IPC message channel, init scripts, navigation and new-window hooks, and the GTK loop.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/assets.h"

namespace kiv::framework {

class Opener;

struct GtkBackendOptions {
  std::string app_scheme = "kiv";  // pages at <scheme>://app/<path>
  const AssetTable* assets = nullptr;
  std::shared_ptr<Opener> opener;  // the opener's click handler forwards here
  // Where the web view keeps its storage (the signed-in session among it) and its cache; made
  // private (0700). Empty: an ephemeral store that writes nothing to disk.
  std::filesystem::path data_dir, cache_dir;
};

class GtkBackend : public Backend {
 public:
  // Initialises GTK; throws when there is no display.
  explicit GtkBackend(GtkBackendOptions options);
  ~GtkBackend() override;

  void attach(App& app) override { app_ = &app; }
  Window& create_window(const WindowOptions& options) override;
  Window* window(const std::string& label) override;
  std::vector<Window*> windows() override;
  void post(std::function<void()> fn) override;
  int run() override;
  void quit(int code) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  App* app_ = nullptr;
};

}  // namespace kiv::framework
