#include "shell/call_panel.h"

#include <cstdio>

namespace kiv::shell {

using nlohmann::json;

namespace {

// Cuts to at most kPanelTextMax bytes without splitting a UTF-8 character.
std::string bounded(std::string s) {
  if (s.size() <= kPanelTextMax) return s;
  size_t n = kPanelTextMax;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  s += "\xE2\x80\xA6";  // an ellipsis
  return s;
}

void take_text(const json& j, const char* key, std::string& into) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) into = bounded(it->get<std::string>());
}

void take_ms(const json& j, const char* key, int64_t& into) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return;
  double v = it->get<double>();
  // Beyond a few hundred years of milliseconds the value means nothing; keep the last good one.
  if (v >= 0 && v < 1e16) into = static_cast<int64_t>(v);
}

}  // namespace

void merge_panel_fields(const json& request, PanelFields& into) {
  if (!request.is_object()) return;
  take_text(request, "client", into.client);
  if (into.client.empty()) into.client = "Unfiled call";
  take_text(request, "meta", into.meta);
  take_text(request, "say", into.say);
  take_text(request, "label", into.label);
  take_text(request, "status", into.status);
  take_text(request, "warning", into.warning);
  take_ms(request, "startedAt", into.started_at);
  take_ms(request, "pausedMs", into.paused_ms);
  if (auto it = request.find("paused"); it != request.end() && it->is_boolean()) into.paused = it->get<bool>();
}

std::optional<CutOffCard> parse_cut_off(const json& request) {
  if (!request.is_object()) return std::nullopt;
  if (request.value("clear", false) == true) return std::nullopt;
  CutOffCard card;
  take_text(request, "sessionId", card.session_id);
  if (card.session_id.empty()) return std::nullopt;
  take_text(request, "client", card.client);
  if (card.client.empty()) card.client = "Unfiled call";
  take_text(request, "tag", card.tag);
  take_text(request, "resume", card.resume);
  take_text(request, "others", card.others);
  take_text(request, "note", card.note);
  return card;
}

std::string running_time(int64_t now_ms, int64_t started_at, int64_t paused_ms, std::optional<int64_t> paused_since) {
  if (started_at <= 0) return "0:00";
  int64_t end = paused_since ? *paused_since : now_ms;
  int64_t ms = end - started_at - paused_ms;
  if (ms < 0) ms = 0;
  int64_t s = ms / 1000;
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}

void CallPanel::request(const json& req) {
  std::string op = req.value("op", "");
  if (op == "panel") {
    bool first = !live_;
    if (!live_) live_.emplace();
    bool was_paused = live_->paused;
    merge_panel_fields(req, *live_);
    if (live_->paused && (!was_paused || first)) paused_since_ = hooks_.now_ms();
    if (!live_->paused) paused_since_.reset();
    // "Small window" on the live screen asks for the panel back after the user closed it.
    if (req.value("show", false) == true) user_hidden_ = false;
  } else if (op == "panelCutOff") {
    card_ = parse_cut_off(req);
  } else if (op == "panelHide") {
    // The call ended (stopped, or ended by a fault) with the main window hidden: what happens
    // next (the outcome question, the error) is there, so it comes back.
    if (live_ && hooks_.main_visible && !hooks_.main_visible() && hooks_.bring_main_forward) hooks_.bring_main_forward();
    live_.reset();
    paused_since_.reset();
    user_hidden_ = false;
  } else {
    return;
  }
  refresh();
}

void CallPanel::pressed(PanelButton button) {
  auto emit = [this](const char* action, const std::string& session = {}) {
    json ev = {{"type", "panel"}, {"action", action}};
    if (!session.empty()) ev["sessionId"] = session;
    if (hooks_.emit) hooks_.emit(ev);
  };
  switch (button) {
    case PanelButton::pause:
      if (live_) emit(live_->paused ? "resume" : "pause");
      return;
    case PanelButton::resume:
      if (live_) emit("resume");
      return;
    case PanelButton::stop:
      if (live_) emit("stop");
      return;
    case PanelButton::open:
      if (hooks_.bring_main_forward) hooks_.bring_main_forward();
      emit("window");
      return;
    case PanelButton::close:
      if (live_) {
        // A call never records with nothing on screen: with the main window hidden, closing the
        // panel brings the main window back instead.
        if (hooks_.main_visible && !hooks_.main_visible()) {
          if (hooks_.bring_main_forward) hooks_.bring_main_forward();
        }
        user_hidden_ = true;
      } else {
        card_.reset();
      }
      refresh();
      return;
    case PanelButton::cut_off_resume:
    case PanelButton::cut_off_add:
    case PanelButton::cut_off_close: {
      if (!card_) return;
      std::string session = card_->session_id;
      // The card goes; the page sends it again if filing fails.
      card_.reset();
      refresh();
      if (button == PanelButton::cut_off_resume && hooks_.bring_main_forward) hooks_.bring_main_forward();
      emit(button == PanelButton::cut_off_resume ? "cut-off-resume"
           : button == PanelButton::cut_off_add  ? "cut-off-add"
                                                 : "cut-off-close",
           session);
      return;
    }
  }
}

void CallPanel::main_closed_during_call() {
  user_hidden_ = false;
  // The engine records even when the page never described the call (a reload, a page that failed).
  if (!live_) {
    live_.emplace();
    live_->status = "Rec";
  }
  refresh();
}

void CallPanel::tick() {
  if (!live_ || !view_.shown()) return;
  view_.set_clock(running_time(hooks_.now_ms(), live_->started_at, live_->paused_ms, paused_since_));
}

void CallPanel::refresh() {
  if (live_) {
    view_.show_live(*live_);
    view_.set_clock(running_time(hooks_.now_ms(), live_->started_at, live_->paused_ms, paused_since_));
    view_.set_shown(!user_hidden_);
  } else if (card_) {
    view_.show_cut_off(*card_);
    view_.set_shown(true);
  } else {
    view_.set_shown(false);
  }
}

}  // namespace kiv::shell
