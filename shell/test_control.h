// A control channel for end-to-end tests, built only with KIV_TEST_CONTROL (never in release
// builds) and opened only when kiv-desk is started with --test-control=DIR: the socket is
// DIR/control.sock, DIR a private folder (made 0700 when missing; refused when it is open to others
// or not ours), the socket 0600, and a connecting process must run as the same user. (Adding --test-scripted-notetaker swaps the note-taker engine for the
// scripted stand-in). One JSON request per line, one JSON reply per line:
//   {"op": "js", "body": "..."}  runs body as an async function in the main window's page
//                                -> {"ok": true, "value": V} or {"ok": false, "error": "..."}
//   {"op": "window"}             -> {"ok": true, "exists", "visible", "active", "width", "height", "x", "y",
//                                    "maximized", "url"}
//   {"op": "hide"}, {"op": "maximize"}, {"op": "unmaximize"}  as the window manager would
//   {"op": "screenshot", "path"} saves the screen as a PNG
//   {"op": "load", "url"}       loads a URL in the main window (through its navigation handler)
//   {"op": "menu"}               -> {"ok": true, "labels": ["Submenu/Item", ...]} as the menu bar shows them
//   {"op": "close"}              asks the main window to close, as the user would
//   {"op": "resize", "width", "height"}  asks the window manager for a size
//   {"op": "notetaker"}          -> {"ok": true, "requests": [...]} (the scripted note-taker's log)
//   {"op": "quit"}               the menu's Quit, as the user would choose it
//   {"op": "panel"}              -> {"ok": true, "panel": {...}} the call panel's texts and button centres
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "framework/app.h"
#include "shell/notetaker_port.h"

namespace kiv::shell {

class TestControl {
 public:
  TestControl(framework::App& app, std::string socket_path, std::shared_ptr<ScriptedNoteTaker> notetaker);
  ~TestControl();
  bool start();
  // What the call panel shows, for the "panel" request.
  void set_panel_info(std::function<framework::Json()> fn) { panel_info_ = std::move(fn); }
  static constexpr const char* kSocketName = "control.sock";

 private:
  void serve(int fd);
  framework::Json handle(const framework::Json& req);
  framework::App& app_;
  std::string path_;
  std::shared_ptr<ScriptedNoteTaker> notetaker_;
  std::function<framework::Json()> panel_info_;
  std::string socket_path() const;
  bool bound_ = false;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace kiv::shell
