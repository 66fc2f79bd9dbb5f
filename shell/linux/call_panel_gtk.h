// The call panel drawn with GTK: a small undecorated window above all others, on every workspace,
// that never takes the focus when it shows. It is a framework window only so that the
// window-state service can keep its place; it has no web view and no command channel.
#pragma once

#include <functional>
#include <memory>

#include "framework/window.h"
#include "shell/call_panel.h"

namespace kiv::shell {

class GtkCallPanel : public PanelView, public framework::Window {
 public:
  explicit GtkCallPanel(std::function<void(PanelButton)> on_button);
  ~GtkCallPanel() override;
  // Places the panel where it was saved (logical pixels); before the first show.
  void place(const framework::Window::Geometry& g);
  // Called once a second while the panel exists.
  void on_tick(std::function<void()> fn);
  // For the end-to-end tests: the texts shown and each button's place on the screen.
  nlohmann::json describe() const;

  // PanelView
  void show_live(const PanelFields& fields) override;
  void show_cut_off(const CutOffCard& card) override;
  void set_clock(const std::string& text) override;
  void set_shown(bool shown) override;
  bool shown() const override;

  // framework::Window (geometry and visibility only)
  const std::string& label() const override;
  void show() override { set_shown(true); }
  void hide() override { set_shown(false); }
  void unminimize() override {}
  void set_focus() override {}
  void close() override { set_shown(false); }
  void destroy() override { set_shown(false); }
  bool is_visible() const override { return shown(); }
  void load_url(const std::string&) override {}
  std::string url() const override { return {}; }
  void eval(const std::string&) override {}
  void deliver_event(const std::string&, const std::string&) override {}
  void call_js(const std::string&, std::function<void(bool, const std::string&)> done) override { done(false, "no page"); }
  Geometry geometry() const override;
  void apply_geometry(const Geometry& g) override { place(g); }
  int scale_factor() const override;
  void set_menu(const std::vector<framework::MenuItem>&, framework::MenuHandler) override {}
  std::vector<std::string> menu_labels() const override { return {}; }

  struct Widgets;

 private:
  void fit_height();
  std::unique_ptr<Widgets> w_;
};

}  // namespace kiv::shell
