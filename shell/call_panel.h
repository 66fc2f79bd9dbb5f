// The small floating call panel: what the page sends for it ("panel", "panelCutOff", "panelHide"),
// what it shows and when, and what its buttons send back. The drawing is a PanelView of the
// platform (shell/linux/); everything that decides lives here, free of any toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kiv::shell {

// The live call as the panel shows it; the page sends every text.
struct PanelFields {
  std::string client = "Unfiled call";
  std::string meta;
  std::string say;
  std::string label = "Say next";
  std::string status = "Starting";
  std::string warning;
  int64_t started_at = 0;  // ms since the epoch; 0: unknown
  int64_t paused_ms = 0;
  bool paused = false;
};

// A call cut off when the program closed, held so that it can be resumed.
struct CutOffCard {
  std::string session_id;
  std::string client = "Unfiled call";
  std::string tag;
  std::string resume;
  std::string others;
  std::string note;
};

// Texts from the page are cut to this many bytes (at a character boundary) before they are kept.
inline constexpr size_t kPanelTextMax = 600;

// Merges the fields a "panel" request carries into `into` (a request may carry only some, such as
// only `say`). Fields of the wrong type are ignored.
void merge_panel_fields(const nlohmann::json& request, PanelFields& into);
// The card of a "panelCutOff" request; nullopt for {"clear": true} or a request without a session.
std::optional<CutOffCard> parse_cut_off(const nlohmann::json& request);
// The call's running time as "m:ss" (or "h:mm:ss"), stopped at `paused_since` while paused.
std::string running_time(int64_t now_ms, int64_t started_at, int64_t paused_ms, std::optional<int64_t> paused_since);

// Draws the panel. Implemented per platform.
class PanelView {
 public:
  virtual ~PanelView() = default;
  virtual void show_live(const PanelFields& fields) = 0;
  virtual void show_cut_off(const CutOffCard& card) = 0;
  virtual void set_clock(const std::string& text) = 0;
  virtual void set_shown(bool shown) = 0;
  virtual bool shown() const = 0;
};

// What the panel's buttons and close ask for.
enum class PanelButton { pause, resume, stop, open, close, cut_off_resume, cut_off_add, cut_off_close };

class CallPanel {
 public:
  struct Hooks {
    std::function<void(const nlohmann::json& event)> emit;  // a "kiv-audio" event to the page
    std::function<void()> bring_main_forward;
    std::function<bool()> main_visible;
    std::function<int64_t()> now_ms;
  };
  CallPanel(PanelView& view, Hooks hooks) : view_(view), hooks_(std::move(hooks)) {}

  // One of "panel", "panelCutOff", "panelHide". Call on the UI thread.
  void request(const nlohmann::json& req);
  // A button of the panel (or its close).
  void pressed(PanelButton button);
  // The main window was closed during a call: the panel shows, whatever the user did before.
  void main_closed_during_call();
  // Once a second: the running time.
  void tick();

  bool live() const { return live_.has_value(); }
  bool has_card() const { return card_.has_value(); }
  bool user_hidden() const { return user_hidden_; }

 private:
  void refresh();
  PanelView& view_;
  Hooks hooks_;
  std::optional<PanelFields> live_;
  std::optional<CutOffCard> card_;
  std::optional<int64_t> paused_since_;
  bool user_hidden_ = false;
};

}  // namespace kiv::shell
