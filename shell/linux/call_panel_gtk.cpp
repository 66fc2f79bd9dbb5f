/*
 * Builds one GTK window whose stack holds two views, the live call and the cut-off card, and fills
 * them from plain records handed in by the caller. The constructor creates every widget once;
 * after that show_live and show_cut_off switch the stack and rewrite label texts, while set_shown
 * alone maps or hides the window. Clicks, Escape and the window manager's close all end in the
 * single on_button callback, and the panel changes nothing by itself in response. The last known
 * place is kept in Widgets, so geometry can still answer while the window is hidden.
 */
#include "shell/linux/call_panel_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace kiv::shell {

namespace {

const char* kLabel = "panel";
// Used for the first show, and in place for a saved width or height that is zero or negative.
constexpr int kDefaultWidth = 360, kDefaultHeight = 140;
// These bounds apply twice: as window-manager hints while the user resizes, and as clamps in place
// on a saved size. A saved width of 1000 comes back as 720.
constexpr int kMinWidth = 300, kMinHeight = 120, kMaxWidth = 720, kMaxHeight = 420;
constexpr int kEdge = 14;  // the bottom-right corner that resizes

// The product's light look: its card, line, muted and accent colours, the recording dot's red.
const char* kCss = R"CSS(
#kiv-panel { background-color: #ffffff; color: #1c1b19; border: 1px solid #d3cec2;
  font-family: Inter, "DejaVu Sans", sans-serif; }
#kiv-panel.cutoff { border: 2px solid #b8860b; }
#kiv-panel .client { font-size: 15px; font-weight: 700; }
#kiv-panel .meta, #kiv-panel .clock, #kiv-panel .others { color: #6b675f; font-size: 12px; }
#kiv-panel .say-label { color: #2f5d50; font-size: 11px; font-weight: 700; }
#kiv-panel .say { font-size: 16px; font-weight: 600; }
#kiv-panel .say.long { font-size: 15px; }
#kiv-panel .say.empty { color: #6b675f; font-weight: 400; font-size: 15px; }
#kiv-panel .status { font-size: 12px; font-weight: 700; }
#kiv-panel .dot { font-size: 12px; color: #6b675f; }
#kiv-panel .dot.rec { color: #c62828; }
#kiv-panel .dot.paused { color: #b8860b; }
#kiv-panel .warning { background-color: #fff4d6; color: #5c4500; border-radius: 6px; padding: 2px 6px; font-size: 12px; }
#kiv-panel .note { color: #a3262a; font-size: 12px; }
#kiv-panel .tag { background-color: #e2ded5; border-radius: 999px; padding: 1px 8px; font-size: 11px; font-weight: 600; }
#kiv-panel button { background-image: none; background-color: #ffffff; color: #1c1b19; border: 1px solid #e2ded5;
  border-radius: 8px; padding: 2px 12px; min-height: 26px; font-weight: 600; box-shadow: none; text-shadow: none;
  outline-color: #2f5d50; outline-width: 2px; outline-offset: 1px; }
#kiv-panel button:hover { border-color: #2f5d50; }
#kiv-panel button.primary { background-color: #2f5d50; color: #ffffff; border-color: #2f5d50; }
#kiv-panel button.primary label { color: #ffffff; }
#kiv-panel button.close { border-color: transparent; background-color: transparent; padding: 0 6px; min-height: 20px;
  color: #6b675f; font-weight: 400; }
)CSS";

// Makes an empty, left-aligned label. A wrapping label may break inside a word, so one long word
// cannot force the panel wider; the other kind stays on one line and ends in an ellipsis when
// short of room. A null or empty style adds no class.
GtkWidget* text(const char* style, bool wrap = false) {
  GtkWidget* l = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
  } else {
    gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  }
  if (style && *style) gtk_style_context_add_class(gtk_widget_get_style_context(l), style);
  return l;
}

// Brings each named class to the given state whatever it was before, so callers pass the whole set
// on every update and need not remember the previous one. Adding a class already there or removing
// an absent one has no effect.
void set_classes(GtkWidget* w, std::initializer_list<std::pair<const char*, bool>> classes) {
  GtkStyleContext* sc = gtk_widget_get_style_context(w);
  for (auto& [name, on] : classes) {
    if (on) gtk_style_context_add_class(sc, name);
    else gtk_style_context_remove_class(sc, name);
  }
}

// Hides the label when the text is empty, so an absent line takes neither height nor box spacing.
// Labels that must hold their place, such as the client and the status, are set with
// gtk_label_set_text directly instead.
void set_text(GtkWidget* label, const std::string& s) {
  gtk_label_set_text(GTK_LABEL(label), s.c_str());
  gtk_widget_set_visible(label, !s.empty());
}

}  // namespace

// The address of this object is the user data of the window's signal handlers and of the timer, so
// it must stay alive until those are gone; the destructor takes care of that order.
struct GtkCallPanel::Widgets {
  std::function<void(PanelButton)> on_button;
  std::function<void()> tick;
  GtkWindow* window = nullptr;
  GtkWidget* stack = nullptr;
  // live
  GtkWidget *client, *dot, *status, *clock, *meta, *say_label, *say, *warning, *pause, *stop, *open, *close;
  // cut-off
  GtkWidget *tag, *card_client, *resume_text, *others, *note, *resume, *add, *card_close, *card_x;
  // The GLib source id of the one-second timer; 0 would mean there is none to remove.
  guint timer = 0;
  // Which view is up. It decides whether Escape and the window manager's close report the live
  // close or the cut-off one, and whether a show call is a change of view that needs a new height.
  // It starts true because the live view is added to the stack first.
  bool live_view = true;
  // True once `last` holds a real place, either from place or from a hide; until then the first
  // show picks the default corner.
  bool has_place = false;
  framework::Window::Geometry last;
  std::string label = kLabel;

  // What one button's click handler needs: the panel's state and the button to report. Each
  // connection owns its own Press.
  struct Press {
    Widgets* self;
    PanelButton what;
  };
  static void on_clicked(GtkButton*, gpointer d) {
    auto* p = static_cast<Press*>(d);
    // The callback is looked up at click time, and an empty one makes the click do nothing.
    if (p->self->on_button) p->self->on_button(p->what);
  }
  static void free_press(gpointer d, GClosure*) { delete static_cast<Press*>(d); }
  void button(GtkWidget* b, PanelButton what) {
    // GLib calls free_press when the connection goes away, which happens at the latest when the
    // button is destroyed, so nobody else may delete the Press.
    g_signal_connect_data(b, "clicked", G_CALLBACK(&Widgets::on_clicked), new Press{this, what}, &Widgets::free_press,
                          GConnectFlags(0));
  }
};

// An underscore in the text marks the next letter as the Alt shortcut, so "_Pause" reads Pause and
// answers to Alt+P. A null style leaves the plain button look.
static GtkWidget* make_button(const char* mnemonic, const char* style) {
  GtkWidget* b = gtk_button_new_with_mnemonic(mnemonic);
  if (style) gtk_style_context_add_class(gtk_widget_get_style_context(b), style);
  return b;
}

GtkCallPanel::GtkCallPanel(std::function<void(PanelButton)> on_button) : w_(std::make_unique<Widgets>()) {
  Widgets& w = *w_;
  w.on_button = std::move(on_button);
  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Our own reference on top of the one GTK holds for a toplevel: the pointer stays valid through
  // gtk_widget_destroy until the destructor drops it.
  g_object_ref_sink(w.window);
  // The style sheet's selectors all start from this name. The provider below is added for the
  // whole screen, so the name is what keeps the rules off the program's other windows.
  gtk_widget_set_name(GTK_WIDGET(w.window), "kiv-panel");
  gtk_window_set_title(w.window, "Kiv Desk call");
  gtk_window_set_decorated(w.window, FALSE);
  gtk_window_set_keep_above(w.window, TRUE);
  gtk_window_stick(w.window);
  gtk_window_set_skip_taskbar_hint(w.window, TRUE);
  gtk_window_set_skip_pager_hint(w.window, TRUE);
  gtk_window_set_type_hint(w.window, GDK_WINDOW_TYPE_HINT_UTILITY);
  // The agent types in another program: showing or updating the panel never takes the focus.
  gtk_window_set_focus_on_map(w.window, FALSE);
  gtk_window_set_default_size(w.window, kDefaultWidth, kDefaultHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  hints.max_width = kMaxWidth;
  hints.max_height = kMaxHeight;
  gtk_window_set_geometry_hints(w.window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(w.window)), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The whole background drags the panel; its bottom-right corner resizes it.
  GtkWidget* events = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(w.window), events);
  gtk_widget_add_events(events, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(events, "button-press-event", G_CALLBACK(+[](GtkWidget* box, GdkEventButton* ev, gpointer d) -> gboolean {
    auto* self = static_cast<Widgets*>(d);
    // A double click also sends a GDK_2BUTTON_PRESS event; only the plain press of the main button
    // may start a drag, the rest is left to GTK.
    if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS) return FALSE;
    GtkAllocation a;
    gtk_widget_get_allocation(box, &a);
    // Both coordinates must lie in the corner: at 360 by 140 that is x from 346 and y from 126.
    // The drag itself is handed to the window manager, which wants root coordinates and the time
    // of the press.
    if (ev->x >= a.width - kEdge && ev->y >= a.height - kEdge)
      gtk_window_begin_resize_drag(self->window, GDK_WINDOW_EDGE_SOUTH_EAST, 1, int(ev->x_root), int(ev->y_root), ev->time);
    else
      gtk_window_begin_move_drag(self->window, 1, int(ev->x_root), int(ev->y_root), ev->time);
    return TRUE;
  }), &w);

  w.stack = gtk_stack_new();
  // Each view asks only for its own height.
  gtk_stack_set_vhomogeneous(GTK_STACK(w.stack), FALSE);
  gtk_container_add(GTK_CONTAINER(events), w.stack);

  // The live call.
  GtkWidget* live = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(live), 10);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  w.client = text("client");
  // Takes the spare width, which pushes the dot, status, clock and close button to the right edge.
  gtk_widget_set_hexpand(w.client, TRUE);
  w.dot = text("dot");
  gtk_label_set_text(GTK_LABEL(w.dot), "\xE2\x97\x8F");  // a filled circle
  w.status = text("status");
  w.clock = text("clock");
  w.close = make_button("\xC3\x97", "close");  // the multiplication sign
  gtk_widget_set_tooltip_text(w.close, "Hide the small window");
  gtk_container_add(GTK_CONTAINER(top), w.client);
  gtk_container_add(GTK_CONTAINER(top), w.dot);
  gtk_container_add(GTK_CONTAINER(top), w.status);
  gtk_container_add(GTK_CONTAINER(top), w.clock);
  gtk_container_add(GTK_CONTAINER(top), w.close);
  w.meta = text("meta");
  w.say_label = text("say-label");
  gtk_widget_set_margin_top(w.say_label, 4);
  // The line to say is read whole, never cut: the panel grows to it (within its bounds).
  w.say = text("say", true);
  // Limits the width the label asks for, so a long line wraps into more rows instead of widening
  // the panel.
  gtk_label_set_max_width_chars(GTK_LABEL(w.say), 40);

  w.warning = text("warning", true);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_top(row, 4);
  // The buttons keep to the bottom when the panel is made taller.
  gtk_widget_set_vexpand(row, TRUE);
  gtk_widget_set_valign(row, GTK_ALIGN_END);
  w.pause = make_button("_Pause", nullptr);
  w.stop = make_button("_Stop", "primary");
  w.open = make_button("_Open", nullptr);
  gtk_widget_set_tooltip_text(w.open, "Show the call in Kiv Desk");
  gtk_container_add(GTK_CONTAINER(row), w.pause);
  gtk_container_add(GTK_CONTAINER(row), w.stop);
  gtk_container_add(GTK_CONTAINER(row), w.open);
  for (GtkWidget* c : {top, w.meta, w.say_label, w.say, w.warning, row}) gtk_container_add(GTK_CONTAINER(live), c);
  gtk_stack_add_named(GTK_STACK(w.stack), live, "live");

  // The cut-off card.
  GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_container_set_border_width(GTK_CONTAINER(card), 10);
  GtkWidget* card_top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  w.tag = text("tag");
  gtk_widget_set_halign(w.tag, GTK_ALIGN_START);
  gtk_widget_set_hexpand(w.tag, TRUE);
  w.card_x = make_button("\xC3\x97", "close");
  gtk_widget_set_tooltip_text(w.card_x, "Close");
  gtk_container_add(GTK_CONTAINER(card_top), w.tag);
  gtk_container_add(GTK_CONTAINER(card_top), w.card_x);
  w.card_client = text("client");
  w.resume_text = text("", true);
  w.others = text("others", true);
  w.note = text("note", true);
  GtkWidget* card_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_top(card_row, 4);
  gtk_widget_set_valign(card_row, GTK_ALIGN_END);
  gtk_widget_set_vexpand(card_row, TRUE);
  w.resume = make_button("_Resume", "primary");
  w.add = make_button("_Add the rest", nullptr);
  w.card_close = make_button("_Close", nullptr);
  gtk_container_add(GTK_CONTAINER(card_row), w.resume);
  gtk_container_add(GTK_CONTAINER(card_row), w.add);
  gtk_container_add(GTK_CONTAINER(card_row), w.card_close);
  for (GtkWidget* c : {card_top, w.card_client, w.resume_text, w.others, w.note, card_row})
    gtk_container_add(GTK_CONTAINER(card), c);
  gtk_stack_add_named(GTK_STACK(w.stack), card, "cutoff");

  w.button(w.pause, PanelButton::pause);
  w.button(w.stop, PanelButton::stop);
  w.button(w.open, PanelButton::open);
  w.button(w.close, PanelButton::close);
  w.button(w.resume, PanelButton::cut_off_resume);
  w.button(w.add, PanelButton::cut_off_add);
  w.button(w.card_close, PanelButton::cut_off_close);
  // The corner cross and the Close button report the same value, so the receiver cannot tell them
  // apart.
  w.button(w.card_x, PanelButton::cut_off_close);

  // Escape puts the panel away, as its close does.
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* ev, gpointer d) -> gboolean {
    auto* self = static_cast<Widgets*>(d);
    // Returning FALSE passes other keys on to GTK, which needs them for the Alt shortcuts and for
    // moving between buttons.
    if (ev->keyval != GDK_KEY_Escape || !self->on_button) return FALSE;
    self->on_button(self->live_view ? PanelButton::close : PanelButton::cut_off_close);
    return TRUE;
  }), &w);
  // The user's closing (from the window manager) hides, like the panel's own close.
  g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
    auto* self = static_cast<Widgets*>(d);
    if (self->on_button) self->on_button(self->live_view ? PanelButton::close : PanelButton::cut_off_close);
    // TRUE stops GTK's default answer to this event, which is to destroy the window; the panel
    // must survive to be shown again.
    return TRUE;
  }), &w);
  // Shows the contents but not the window, which stays hidden until set_shown. It has to run
  // before any text is set, since it would bring back the empty labels that set_text hides, and a
  // stack can only switch to a child that is visible.
  gtk_widget_show_all(events);

  // Runs whether or not the panel is on screen. The tick function is read at each firing, so
  // on_tick may set or replace it at any later time.
  w.timer = g_timeout_add_seconds(1, +[](gpointer d) -> gboolean {
    auto* self = static_cast<Widgets*>(d);
    if (self->tick) self->tick();
    return G_SOURCE_CONTINUE;
  }, &w);
}

// Order matters: the timer and the window's handlers go first so that neither can call back during
// teardown, then the widgets, whose button connections free their Press objects. The Widgets
// object itself is released after this body, when nothing in GTK points to it any more.
GtkCallPanel::~GtkCallPanel() {
  if (w_->timer) g_source_remove(w_->timer);
  g_signal_handlers_disconnect_by_data(w_->window, w_.get());
  gtk_widget_destroy(GTK_WIDGET(w_->window));
  g_object_unref(w_->window);
}

void GtkCallPanel::on_tick(std::function<void()> fn) { w_->tick = std::move(fn); }

void GtkCallPanel::place(const framework::Window::Geometry& g) {
  // A missing size falls back to the default before the clamp; otherwise a zero would turn into
  // the minimum.
  int width = std::clamp(g.width > 0 ? g.width : kDefaultWidth, kMinWidth, kMaxWidth);
  int height = std::clamp(g.height > 0 ? g.height : kDefaultHeight, kMinHeight, kMaxHeight);
  // A place saved on a screen that has since shrunk is pulled back onto this one.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w_->window));
  GdkMonitor* mon = gdk_display_get_monitor_at_point(display, g.x, g.y);
  // Stands in for the work area when GDK reports no monitor.
  GdkRectangle area{0, 0, 1280, 800};
  if (mon) gdk_monitor_get_workarea(mon, &area);
  // The inner max keeps the upper bound from falling below the lower one when the panel is larger
  // than the work area, which std::clamp does not allow; the panel then sits at the area's left
  // edge. With a 1280-wide area at 0 and a width of 360, a saved x of 2000 becomes 920.
  int x = std::clamp(g.x, area.x, std::max(area.x, area.x + area.width - width));
  int y = std::clamp(g.y, area.y, std::max(area.y, area.y + area.height - height));
  gtk_window_resize(w_->window, width, height);
  gtk_window_move(w_->window, x, y);
  // Stores the corrected values, not the saved ones, so geometry and the next show agree with
  // where the window was put.
  w_->last.x = x;
  w_->last.y = y;
  w_->last.width = width;
  w_->last.height = height;
  w_->has_place = true;
}

// Fills the live view and brings it to the front of the stack; whether the window is on screen is
// left to set_shown. The clock is not among these fields and keeps its text until set_clock.
void GtkCallPanel::show_live(const PanelFields& f) {
  Widgets& w = *w_;
  // Only a change of view refits the height, so repeated updates of the same view leave a height
  // the user chose.
  if (!w.live_view) fit_height();
  w.live_view = true;
  gtk_stack_set_visible_child_name(GTK_STACK(w.stack), "live");
  set_classes(GTK_WIDGET(w.window), {{"cutoff", false}});
  gtk_label_set_text(GTK_LABEL(w.client), f.client.c_str());
  gtk_widget_set_tooltip_text(w.client, f.client.c_str());
  set_text(w.meta, f.meta);
  gtk_label_set_text(GTK_LABEL(w.status), f.status.c_str());
  // Paused wins over the status text. Anything other than paused or exactly "Rec" counts as
  // starting, which sets neither class and leaves the dot in its muted colour.
  std::string status = f.paused ? "paused" : f.status == "Rec" ? "rec" : "starting";
  set_classes(w.dot, {{"rec", status == "rec"}, {"paused", status == "paused"}});
  // Upper-cases by Unicode rules, not byte by byte, and returns a new string that has to be freed
  // with g_free.
  gchar* upper = g_utf8_strup(f.label.c_str(), -1);
  set_text(w.say_label, upper);
  g_free(upper);
  bool none = f.say.empty();
  gtk_label_set_text(GTK_LABEL(w.say), none ? "Listen. A line to say shows here when something comes up." : f.say.c_str());
  // A long line takes a size smaller (never under 15 px), as the live screen's does.
  set_classes(w.say, {{"empty", none}, {"long", g_utf8_strlen(f.say.c_str(), -1) > 96}});
  set_text(w.warning, f.warning);
  // Only the caption changes; the button reports PanelButton::pause in both states, so the
  // receiver has to know which way to switch.
  gtk_button_set_label(GTK_BUTTON(w.pause), f.paused ? "_Resume" : "_Pause");
}

void GtkCallPanel::show_cut_off(const CutOffCard& c) {
  Widgets& w = *w_;
  if (w.live_view) fit_height();
  w.live_view = false;
  gtk_stack_set_visible_child_name(GTK_STACK(w.stack), "cutoff");
  // The class sits on the window because the thicker border is drawn there; show_live takes it off
  // again.
  set_classes(GTK_WIDGET(w.window), {{"cutoff", true}});
  set_text(w.tag, c.tag);
  gtk_label_set_text(GTK_LABEL(w.card_client), c.client.c_str());
  set_text(w.resume_text, c.resume);
  set_text(w.others, c.others);
  set_text(w.note, c.note);
}

void GtkCallPanel::fit_height() {
  // The other view may need less room: keep the width, take the height its content asks for.
  int width = 0, height = 0;
  gtk_window_get_size(w_->window, &width, &height);
  // A height of 1 is not meant literally: GTK will not go below what the content needs or the
  // minimum hint, so the window settles at the larger of the two. The layout follows later, so
  // callers may ask for this before they switch the view.
  gtk_window_resize(w_->window, width, 1);
}

void GtkCallPanel::set_clock(const std::string& t) { gtk_label_set_text(GTK_LABEL(w_->clock), t.c_str()); }

void GtkCallPanel::set_shown(bool shown) {
  Widgets& w = *w_;
  GtkWidget* win = GTK_WIDGET(w.window);
  // Besides saving work, this keeps a second hide from overwriting the remembered place with
  // readings from a window that is no longer on screen.
  if (shown == gtk_widget_get_visible(win)) return;
  if (shown) {
    if (!w.has_place) {
      // First use and nothing saved: the top-right corner of the work area, clear of its edge.
      GdkDisplay* display = gtk_widget_get_display(win);
      GdkMonitor* mon = gdk_display_get_primary_monitor(display);
      // Some displays name no primary monitor; the first one serves then.
      if (!mon) mon = gdk_display_get_monitor(display, 0);
      GdkRectangle area{0, 0, 1280, 800};
      if (mon) gdk_monitor_get_workarea(mon, &area);
      framework::Window::Geometry g;
      // On a 1280-wide area starting at 0 this gives x = 1280 - 360 - 24 = 896, with y = 24.
      g.x = area.x + area.width - kDefaultWidth - 24;
      g.y = area.y + 24;
      g.width = kDefaultWidth;
      g.height = kDefaultHeight;
      place(g);
    } else {
      // Shown again where the user last left it.
      gtk_window_move(w.window, w.last.x, w.last.y);
    }
    gtk_widget_show(win);
  } else {
    // Where the user left it, read while it is still on screen (a hidden window has no place).
    gtk_window_get_position(w.window, &w.last.x, &w.last.y);
    gtk_window_get_size(w.window, &w.last.width, &w.last.height);
    w.has_place = true;
    gtk_widget_hide(win);
  }
}

bool GtkCallPanel::shown() const { return gtk_widget_get_visible(GTK_WIDGET(w_->window)); }

const std::string& GtkCallPanel::label() const { return w_->label; }

framework::Window::Geometry GtkCallPanel::geometry() const {
  Geometry g;
  // On screen the window itself is asked, as the user may have dragged it since `last` was
  // written; hidden, the remembered place answers. With neither, only the default size is filled
  // in.
  if (shown()) {
    gtk_window_get_position(w_->window, &g.x, &g.y);
    gtk_window_get_size(w_->window, &g.width, &g.height);
  } else if (w_->has_place) {
    g.x = w_->last.x;
    g.y = w_->last.y;
    g.width = w_->last.width;
    g.height = w_->last.height;
  } else {
    g.width = kDefaultWidth;
    g.height = kDefaultHeight;
  }
  g.decorated = false;
  g.visible = shown();
  return g;
}

int GtkCallPanel::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(w_->window)); }

nlohmann::json GtkCallPanel::describe() const {
  const Widgets& w = *w_;
  auto label_text = [](GtkWidget* l) -> nlohmann::json {
    // This looks at the label's own flag, not at whether its view is in front, so labels of the
    // other view still report the text they were last given.
    if (!gtk_widget_get_visible(l)) return "";
    return gtk_label_get_text(GTK_LABEL(l));
  };
  nlohmann::json buttons = nlohmann::json::object();
  int ox = 0, oy = 0;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  // A window not yet realized has no GdkWindow; the origin then stays 0, and no button is
  // drawable, so the button list comes out empty.
  if (gw) gdk_window_get_origin(gw, &ox, &oy);
  for (GtkWidget* b : {w.pause, w.stop, w.open, w.close, w.resume, w.add, w.card_close}) {
    // Skips buttons of the view that is not in front, and all of them while the panel is hidden.
    // That also keeps the keys apart: a paused call's button and the card's own both read
    // "Resume".
    if (!gtk_widget_is_drawable(b)) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(b, &a);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(b, GTK_WIDGET(w.window), 0, 0, &x, &y);
    // The close button's label is just a cross, so it gets a readable key.
    std::string name = b == w.close ? "close" : gtk_button_get_label(GTK_BUTTON(b));
    std::string plain;
    // Drops the shortcut marks, so "_Add the rest" is listed as "Add the rest". Going byte by byte
    // is fine in UTF-8, where an underscore byte is never part of a longer character.
    for (char c : name)
      if (c != '_') plain += c;
    // The centre of the button in screen coordinates: window origin, plus the button's offset in
    // the window, plus half its size.
    buttons[plain] = {{"x", ox + x + a.width / 2}, {"y", oy + y + a.height / 2}};
  }
  return {{"shown", shown()},
          {"view", w.live_view ? "live" : "cutoff"},
          {"client", label_text(w.live_view ? w.client : w.card_client)},
          {"meta", label_text(w.meta)},
          {"label", label_text(w.say_label)},
          {"say", label_text(w.say)},
          {"status", label_text(w.status)},
          {"clock", label_text(w.clock)},
          {"warning", label_text(w.warning)},
          {"tag", label_text(w.tag)},
          {"resume", label_text(w.resume_text)},
          {"others", label_text(w.others)},
          {"note", label_text(w.note)},
          {"active", gtk_window_is_active(w.window) ? true : false},
          {"buttons", buttons}};
}

}  // namespace kiv::shell
