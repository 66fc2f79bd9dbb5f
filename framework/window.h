// A window with one web view, as the shell sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/menu.h"

namespace kiv::framework {

struct Rgba {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct NavigationRequest {
  std::string url;
  // A link click, a form submission or anything done with a user gesture. The web view cannot tell
  // frame loads from top-level ones, so only these may open something outside the window.
  bool user_initiated = false;
};
// Decides one navigation of a window: true lets it proceed.
using NavigationHandler = std::function<bool(const NavigationRequest& request)>;

// A page's request to open a new window.
struct NewWindowRequest {
  std::string url;
  std::optional<int> x, y, width, height;  // from the request's features, when given
};
class Window;
// Answers a new-window request: a window created for it (related to the requester), or nullptr to
// refuse. `make_popup` builds the related window from options; it returns nullptr on failure.
struct NewWindowContext;
using NewWindowHandler = std::function<Window*(const NewWindowRequest& request, NewWindowContext& ctx)>;

struct InitScript {
  std::string source;
  bool all_frames = false;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // first page
  int width = 800, height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;
  Rgba background;
  bool visible = true;
  bool resizable = true;
  std::string icon_png;  // the window's icon as PNG bytes (empty: none)
  bool ipc = true;  // the IPC global and command channel in this window's pages
  // The one document origin whose top document may use the command channel ("kiv://app" for the
  // built-in pages, the home origin in remote mode). Empty: the app scheme's origin.
  std::string ipc_origin;
  NavigationHandler on_navigation;   // unset: everything proceeds
  // Decides whether a document may become the window's page, once its answer arrives (top frame
  // only; frames are not asked). Unset: every document.
  std::function<bool(const std::string& url)> on_main_document;
  NewWindowHandler on_new_window;    // unset: the framework default (refuse)
  std::vector<InitScript> init_scripts;
};

struct NewWindowContext {
  // Creates the popup window in the requester's web-view environment.
  std::function<Window*(const WindowOptions&)> make_popup;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual void close() = 0;  // a close request, as if the user closed it
  virtual void destroy() = 0;  // closes without asking
  virtual bool is_visible() const = 0;
  // Whether the window has the keyboard focus.
  virtual bool is_active() const { return false; }
  virtual void load_url(const std::string& url) = 0;
  virtual std::string url() const = 0;
  virtual void eval(const std::string& script) = 0;  // result ignored
  // Hands an event to the page's listeners, if this window's document may hear events at all.
  virtual void deliver_event(const std::string& event_json, const std::string& payload_json) {
    eval("window.__KIV__&&window.__KIV__.__emit(" + event_json + "," + payload_json + ");");
  }
  // Runs `body` as the body of an async function and reports its JSON result (or the error text)
  // on the UI thread. Once the window is destroyed, `done` is dropped without being called.
  virtual void call_js(const std::string& body, std::function<void(bool ok, const std::string& json)> done) = 0;
  // Geometry in logical pixels.
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false, fullscreen = false, decorated = true, visible = true;
    // While maximised or full screen: the place and size the window returns to.
    std::optional<Rect> normal;
  };
  virtual Geometry geometry() const = 0;
  virtual void apply_geometry(const Geometry& g) = 0;
  virtual void maximize() {}
  virtual void unmaximize() {}
  virtual int scale_factor() const = 0;
  // Shows a menu bar in this window; custom items go to `on_custom`.
  virtual void set_menu(const std::vector<MenuItem>& menu, MenuHandler on_custom) = 0;
  // The menu bar as shown: "Submenu/Item" labels without access-key marks ("-" for separators).
  virtual std::vector<std::string> menu_labels() const = 0;
};

}  // namespace kiv::framework
