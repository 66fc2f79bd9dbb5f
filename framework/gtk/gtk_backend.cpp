/*
 * Provides the framework's windows and event loop on GTK and WebKitGTK. One web context, shared by
 * the windows, answers the app scheme from the packed assets. A page's command passes the gate
 * script to on_ipc, which checks the window's secret and the document's origin, hands the call to
 * App::invoke and answers the page when the reply comes. Work from other threads enters through
 * post and runs in the main loop. The backend owns the windows by label; a widget that is
 * destroyed takes its entry out, and the loop ends when the last one goes.
 */
#include "framework/gtk/gtk_backend.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>

#include <mutex>
#include <set>
#include <stdexcept>

#include "framework/json_limits.h"
#include "framework/opener.h"
#include "framework/scripts.h"

namespace kiv::framework {

namespace {

class GtkWindowImpl;

}  // namespace

// Work posted to the UI loop and not yet run. The backend removes it when it goes, so nothing
// posted (an event for windows, a command's reply) runs after the app and its windows are gone.
// Shared with every posted closure: a closure may outlive the backend by the dispatch it is in.
struct PostedWork {
  // Guards pending, which posting threads, the UI loop and the backend's destructor all change.
  std::mutex mu;
  std::set<GSource*> pending;  // each holds a reference of ours
};

// State shared by the backend and its windows. WebKit callbacks and windows keep its plain
// address, so it must stay in place until the windows and the context have been released.
struct GtkBackend::Impl {
  GtkBackendOptions options;
  std::shared_ptr<PostedWork> posted = std::make_shared<PostedWork>();
  // Null until create_window or run copies it in; create_window does so before the window exists,
  // because the window's signal handlers use it.
  App* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows;
  // Pairs of content manager and script text that popups have already added, so a second popup
  // with the same script does not make it run twice in each document.
  std::set<std::pair<WebKitUserContentManager*, std::string>> shared_scripts;
  int exit_code = 0;
  // True only around gtk_main. remove_window and quit look at it, so a window that goes before the
  // loop starts does not ask the loop to end.
  bool running = false;

  void remove_window(const std::string& label);
};

namespace {

// Answers one request for the app scheme. The path is unescaped before the lookup, so "/a%20b.js"
// finds "/a b.js". An empty path, "/" or a path with malformed escapes gets the index page. An
// unknown path, or a backend without assets, gets a 404 with a short text, so the page's request
// is finished in either case.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkBackend::Impl*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  gchar* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<std::string> body;
  if (impl->options.assets) body = impl->options.assets->read(path);
  int status = body ? 200 : 404;
  std::string content_type = body ? content_type_for(path) : "text/plain; charset=utf-8";
  if (!body) body = "not found: " + path;
  auto* copy = new std::string(std::move(*body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      copy->data(), static_cast<gssize>(copy->size()), nullptr);
  // The stream borrows the bytes; free them with the stream.
  g_object_set_data_full(G_OBJECT(stream), "kiv-bytes", copy, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(copy->size()));
  webkit_uri_scheme_response_set_status(resp, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
  // fetch() only sees a content type given as a header.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(copy->size()).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  // The request and the response hold references of their own by now; these two lines drop only
  // the ones made here.
  g_object_unref(resp);
  g_object_unref(stream);
}

// Makes a secret of 48 hex digits from 24 bytes of the kernel's random source. Each byte gives its
// high half first, so 0x3f becomes "3f". A failed or short read throws, and the window is then not
// created, rather than going on with a partly filled buffer.
std::string random_token() {
  unsigned char bytes[24];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) throw std::runtime_error("no randomness");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// One top-level window with a web view and, once set_menu has run, a menu bar above it. Its
// address is the user data of its signal handlers, so they must be disconnected before the object
// goes. That happens in the destructor when the backend drops the window, or in on_destroy when
// the widget goes first.
class GtkWindowImpl : public Window {
 public:
  // related is the opener's view for a popup and null for an ordinary window; it decides whose
  // content manager the view uses. Scripts and signals are in place before the address is loaded,
  // so the first document already meets them. A popup is not shown here but in on_ready_to_show,
  // when its requested size is known.
  GtkWindowImpl(GtkBackend::Impl* backend, WindowOptions options, WebKitWebView* related)
      : backend_(backend), options_(std::move(options)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK keeps its own reference to a top-level window; this one is ours and keeps window_ valid
    // until on_destroy or the destructor lets it go.
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_default_size(window_, options_.width, options_.height);
    gtk_window_set_resizable(window_, options_.resizable);
    if (!options_.icon_png.empty()) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(options_.icon_png.data()), options_.icon_png.size(),
                                  nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window_, icon);
      } else {
        // A picture that cannot be decoded is no error: the window just gets no icon from it. The
        // loader is closed on this path too, since it must not be dropped while open.
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
    }
    // Both coordinates are needed; with only one, placement stays with the window manager.
    if (options_.x && options_.y) gtk_window_move(window_, *options_.x, *options_.y);

    if (options_.ipc_origin.empty()) options_.ipc_origin = backend_->options.app_scheme + "://app";
    if (related) {
      // A popup must be related to keep its opener, and WebKit then gives it the requester's content
      // manager whatever we ask: the same scripts and the same message handler. So a popup is never
      // armed (see arm_channel): its documents cannot reach a command, and no event goes to it.
      options_.ipc = false;
      view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
      // (The popup's own manager object is not the one its page uses: take the requester's.)
      ucm_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(related)));
      // Its own scripts join the shared manager once (a popup script leaves a window without an
      // opener alone, so the main window is unaffected).
      for (auto& s : options_.init_scripts)
        if (backend_->shared_scripts.insert({ucm_, s.source}).second) add_script(s.source, s.all_frames);
    } else {
      ucm_ = webkit_user_content_manager_new();
      view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_->context,
                                           "user-content-manager", ucm_, nullptr));
      // User scripts run in the order they were added, so the channel's scripts go in ahead of the
      // window's own.
      install_channels();
      for (auto& s : options_.init_scripts) add_script(s.source, s.all_frames);
    }
    // GDK wants each part between 0 and 1: a value of 51 becomes 0.2.
    GdkRGBA bg{options_.background.r / 255.0, options_.background.g / 255.0, options_.background.b / 255.0,
               options_.background.a / 255.0};
    webkit_web_view_set_background_color(view_, &bg);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Lets window.open through without a click as well; whether a window appears is then decided
    // by on_new_window in on_create.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The minimum inner size is the content's size request: the window cannot shrink below it.
    gtk_widget_set_size_request(GTK_WIDGET(view_), options_.min_width.value_or(-1), options_.min_height.value_or(-1));
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    // Packed from the end, so that a menu bar added later with pack_start lands above the view.
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_show(box_);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWindowImpl::on_decide_policy), this);
    if (options_.ipc) g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWindowImpl::on_load_changed), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkWindowImpl::on_create), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(&GtkWindowImpl::on_ready_to_show), this);
    g_signal_connect(view_, "close", G_CALLBACK(&GtkWindowImpl::on_view_close), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWindowImpl::on_permission_request), this);
    g_signal_connect(view_, "show-notification", G_CALLBACK(&GtkWindowImpl::on_show_notification), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWindowImpl::on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWindowImpl::on_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWindowImpl::on_configure), this);
    destroy_id_ = g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowImpl::on_destroy), this);

    if (!options_.url.empty()) webkit_web_view_load_uri(view_, options_.url.c_str());
    if (options_.visible && !related) gtk_widget_show(GTK_WIDGET(window_));
  }

  ~GtkWindowImpl() override {
    // Scripts still unanswered: their callbacks go now; WebKit's late answers find them cancelled.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    // WebKit still holds these records as user data, so they cannot be freed here. Only the
    // callback and what it captured are released; the late answer frees the record and returns
    // without touching this window.
    for (JsCall* call : calls_) call->done = nullptr;
    // window_ is null when on_destroy has already run; the handlers and the widget are dealt with
    // by then.
    if (window_) {
      // This handler goes before the widget is destroyed below. Otherwise on_destroy would run on
      // an object already being destroyed and ask the backend to remove it again. A window dropped
      // this way therefore reports no destroyed event.
      g_signal_handler_disconnect(window_, destroy_id_);
      g_signal_handlers_disconnect_by_data(view_, this);
      g_signal_handlers_disconnect_by_data(window_, this);
      // A popup may keep the shared manager alive after its opener has gone, so handlers that
      // carry this address must not stay on it.
      if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
      gtk_widget_destroy(GTK_WIDGET(window_));
      g_object_unref(window_);
    }
    if (ucm_) g_object_unref(ucm_);
    if (accel_) g_object_unref(accel_);
  }

  WebKitWebView* view() const { return view_; }
  const std::string& label() const override { return options_.label; }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void set_focus() override { gtk_window_present(window_); }
  // Asks first: the close request goes through on_delete, where the window-event hook may keep the
  // window. destroy, below, does not ask.
  void close() override { gtk_window_close(window_); }
  void destroy() override { gtk_widget_destroy(GTK_WIDGET(window_)); }
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  bool is_active() const override { return gtk_window_is_active(window_); }
  void load_url(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
  std::string url() const override {
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
  }
  // Both arguments are JSON texts, as App::emit makes them, not raw strings. A window without the
  // channel is passed over, so a broadcast never reaches a popup.
  void deliver_event(const std::string& event_json, const std::string& payload_json) override {
    if (!options_.ipc) return;
    eval(event_script(options_.ipc_origin, event_json, payload_json));
  }
  // Fire and forget: neither the result nor an error comes back. call_js is the one that reports
  // them.
  void eval(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // Runs body as the inside of an asynchronous JavaScript function, so it may await and must use
  // return to give a value. done receives true and the value as JSON, with "null" for undefined,
  // or false and the error text. It is called on the UI thread, at most once, and not at all if
  // the window goes first.
  void call_js(const std::string& body, std::function<void(bool, const std::string&)> done) override {
    // The record takes its own reference to the cancellable, because a late answer looks at it
    // after the window has released its own.
    auto* call = new JsCall{this, std::move(done), G_CANCELLABLE(g_object_ref(cancel_))};
    calls_.insert(call);
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, call->cancel,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<JsCall> call(static_cast<JsCall*>(data));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          // The window is gone (and with it whoever asked): its callback was freed then.
          bool gone = g_cancellable_is_cancelled(call->cancel);
          g_object_unref(call->cancel);
          if (gone) {
            g_clear_error(&err);
            if (v) g_object_unref(v);
            return;
          }
          // Taken out of the set before done runs: done may destroy this window, and the
          // destructor would then clear the very callback that is running.
          call->window->calls_.erase(call.get());
          if (!v) {
            std::string msg = err ? err->message : "script failed";
            g_clear_error(&err);
            call->done(false, msg);
            return;
          }
          gchar* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          std::string out = json ? json : "null";
          g_free(json);
          g_object_unref(v);
          call->done(true, out);
        },
        call);
  }
  // The plain fields describe the window as it is now. normal is filled in only while it is
  // maximised or full screen, and tells where it would return to.
  Geometry geometry() const override {
    Geometry g;
    gtk_window_get_position(window_, &g.x, &g.y);
    gtk_window_get_size(window_, &g.width, &g.height);
    g.maximized = gtk_window_is_maximized(window_);
    g.fullscreen = fullscreen_;
    g.decorated = gtk_window_get_decorated(window_);
    g.visible = is_visible();
    if (g.maximized || g.fullscreen) {
      if (normal_) {
        g.normal = *normal_;
      } else {
        // Never seen unmaximised: the configured size, centred where the window is now.
        Rect r{0, 0, options_.width, options_.height};
        // Example: a window of 1920 by 1080 at 0,0 with a configured size of 1200 by 800 gives
        // 360,140. When the configured size is the larger one, max keeps the corner where the
        // window has it.
        r.x = g.x + std::max(0, (g.width - r.width) / 2);
        r.y = g.y + std::max(0, (g.height - r.height) / 2);
        g.normal = r;
      }
    }
    return g;
  }
  // Size and place are set before maximising or going full screen, so that leaving those states
  // has something to return to. A size that is not positive is skipped while the place is still
  // applied. The window is shown when g says so but never hidden.
  void apply_geometry(const Geometry& g) override {
    if (g.width > 0 && g.height > 0) {
      gtk_window_set_default_size(window_, g.width, g.height);
      gtk_window_resize(window_, g.width, g.height);
    }
    gtk_window_move(window_, g.x, g.y);
    gtk_window_set_decorated(window_, g.decorated);
    // The numbers of a maximised record may be those of the maximised window, so they must not
    // become the normal size.
    if (!g.maximized) normal_ = Rect{g.x, g.y, g.width, g.height};
    if (g.maximized) gtk_window_maximize(window_);
    if (g.fullscreen) gtk_window_fullscreen(window_);
    if (g.visible) gtk_widget_show(GTK_WIDGET(window_));
  }
  int scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
  void maximize() override { gtk_window_maximize(window_); }
  void unmaximize() override { gtk_window_unmaximize(window_); }

  // Replaces the whole menu bar. The old widgets are destroyed before menu_items_ is cleared,
  // because their activate signals point into it. The accelerator group is made once and serves
  // later menus too.
  void set_menu(const std::vector<MenuItem>& menu, MenuHandler on_custom) override {
    if (menubar_) gtk_widget_destroy(menubar_);
    menu_items_.clear();
    on_menu_ = std::move(on_custom);
    if (!accel_) {
      accel_ = gtk_accel_group_new();
      gtk_window_add_accel_group(window_, accel_);
    }
    menubar_ = gtk_menu_bar_new();
    for (auto& m : menu) gtk_menu_shell_append(GTK_MENU_SHELL(menubar_), build_item(m));
    gtk_box_pack_start(GTK_BOX(box_), menubar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menubar_);
  }

  // Lists the entries one level deep as top/item: a "_File" menu with "_Open", a separator and
  // "_Quit" gives "File/Open", "File/-" and "File/Quit". A top entry without a submenu is left
  // out, and there is no list before set_menu has run.
  std::vector<std::string> menu_labels() const override {
    std::vector<std::string> out;
    if (!menubar_) return out;
    GList* tops = gtk_container_get_children(GTK_CONTAINER(menubar_));
    for (GList* t = tops; t; t = t->next) {
      std::string top = plain_label(GTK_WIDGET(t->data));
      GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
      if (!sub) continue;
      GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
      for (GList* i = items; i; i = i->next)
        out.push_back(top + "/" + (GTK_IS_SEPARATOR_MENU_ITEM(i->data) ? "-" : plain_label(GTK_WIDGET(i->data))));
      // The list is ours but the widgets in it are not, so only the list is freed.
      g_list_free(items);
    }
    g_list_free(tops);
    return out;
  }

 private:
  // One script waiting for its answer. The finishing callback frees it, even when the window has
  // gone in the meantime.
  struct JsCall {
    GtkWindowImpl* window;
    std::function<void(bool, const std::string&)> done;
    GCancellable* cancel;
  };
  // User data of one menu item's signal. Each is allocated on its own, so its address holds while
  // menu_items_ grows.
  struct MenuAction {
    GtkWindowImpl* self;
    MenuItem item;
  };

  // Removes every underscore, GTK's mark for a mnemonic, so "E_xit" gives "Exit". A doubled one,
  // which GTK shows as a single underscore, disappears as well.
  static std::string plain_label(GtkWidget* item) {
    const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    std::string out;
    for (const char* p = l ? l : ""; *p; ++p)
      if (*p != '_') out += *p;
    return out;
  }

  // Builds the widget for one entry and calls itself for the children of a submenu. Separators and
  // submenus return from the switch; custom and standard items go on below, where they get a
  // label, perhaps a shortcut, and a MenuAction. accel_ must exist before the first call, which
  // set_menu sees to.
  GtkWidget* build_item(const MenuItem& m) {
    switch (m.kind) {
      case MenuItem::Kind::separator:
        return gtk_separator_menu_item_new();
      case MenuItem::Kind::submenu: {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(m.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel_);
        for (auto& c : m.items) gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_item(c));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        return top;
      }
      default:
        break;
    }
    std::string label = m.kind == MenuItem::Kind::standard ? standard_label(m.standard) : m.label;
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
    // Edit keys stay with the web view (it handles them in text fields itself); only keys that
    // nothing in the page uses are bound here.
    std::string accel = m.accelerator;
    if (m.kind == MenuItem::Kind::standard) {
      // For these two standard items the shortcut set here replaces whatever the entry carried.
      if (m.standard == StandardItem::quit) accel = "<Primary>q";
      if (m.standard == StandardItem::toggle_fullscreen) accel = "F11";
    }
    if (!accel.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accel.c_str(), &key, &mods);
      // A text GTK cannot parse leaves key at 0, and the item then works without a shortcut.
      if (key) gtk_widget_add_accelerator(item, "activate", accel_, key, mods, GTK_ACCEL_VISIBLE);
    }
    // The entry is copied, so the caller's menu may go once set_menu returns.
    menu_items_.push_back(std::make_unique<MenuAction>(MenuAction{this, m}));
    g_signal_connect(item, "activate", G_CALLBACK(&GtkWindowImpl::on_menu_item), menu_items_.back().get());
    return item;
  }

  // Custom items go to the handler by their id; standard ones are carried out here. The editing
  // commands act on this window's view, while show_all reaches every window of the app.
  static void on_menu_item(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<MenuAction*>(data);
    GtkWindowImpl* self = a->self;
    if (a->item.kind == MenuItem::Kind::custom) {
      if (self->on_menu_) self->on_menu_(a->item.id);
      return;
    }
    App* app = self->backend_->app;
    switch (a->item.standard) {
      case StandardItem::about:
        gtk_show_about_dialog(self->window_, "program-name", g_get_application_name(), nullptr);
        break;
      case StandardItem::hide: self->hide(); break;
      case StandardItem::hide_others: break;  // no such notion on this desktop
      case StandardItem::show_all:
        for (Window* w : app->windows()) w->show();
        break;
      // Posted rather than called, so that GTK is done with this activation before the quit hook
      // runs or the loop is told to end.
      case StandardItem::quit: app->post([app] { app->request_quit(); }); break;
      case StandardItem::undo: webkit_web_view_execute_editing_command(self->view_, WEBKIT_EDITING_COMMAND_UNDO); break;
      case StandardItem::redo: webkit_web_view_execute_editing_command(self->view_, WEBKIT_EDITING_COMMAND_REDO); break;
      case StandardItem::cut: webkit_web_view_execute_editing_command(self->view_, WEBKIT_EDITING_COMMAND_CUT); break;
      case StandardItem::copy: webkit_web_view_execute_editing_command(self->view_, WEBKIT_EDITING_COMMAND_COPY); break;
      case StandardItem::paste: webkit_web_view_execute_editing_command(self->view_, WEBKIT_EDITING_COMMAND_PASTE); break;
      case StandardItem::select_all:
        webkit_web_view_execute_editing_command(self->view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
      case StandardItem::toggle_fullscreen:
        if (self->fullscreen_) gtk_window_unfullscreen(self->window_);
        else gtk_window_fullscreen(self->window_);
        break;
      case StandardItem::minimize: gtk_window_iconify(self->window_); break;
      case StandardItem::maximize:
        if (gtk_window_is_maximized(self->window_)) gtk_window_unmaximize(self->window_);
        else gtk_window_maximize(self->window_);
        break;
      case StandardItem::close_window: gtk_window_close(self->window_); break;
    }
  }

  void add_script(const std::string& source, bool all_frames, const char* world = nullptr,
                  const std::string& only_under = {}) {
    auto frames = all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    std::string pattern = only_under + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    const gchar* const* allow_list = only_under.empty() ? nullptr : allow;
    WebKitUserScript* s =
        world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 allow_list, nullptr)
              : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                       nullptr);
    webkit_user_content_manager_add_script(ucm_, s);
    webkit_user_script_unref(s);
  }

  // Whether the main frame shows a document of the channel's origin right now.
  bool shows_channel_origin() const {
    const char* u = webkit_web_view_get_uri(view_);
    if (!u) return false;
    std::string uri = u;
    const std::string& o = options_.ipc_origin;
    return uri.compare(0, o.size(), o) == 0 && (uri.size() == o.size() || uri[o.size()] == '/');
  }

  // Called for windows with a content manager of their own; a popup already has its opener's
  // handlers through the shared one.
  void install_channels() {
    if (options_.ipc) {
      // The handler exists only in the gate's private world: page scripts, frames and popups never
      // see it, and the gate passes on only what the top document of the app's origin sends.
      g_signal_connect(ucm_, "script-message-with-reply-received::kiv", G_CALLBACK(&GtkWindowImpl::on_ipc), this);
      // Registered after the signal is connected, so no message can arrive while nobody listens.
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "kiv", kIpcWorld);
      add_script(ipc_gate_script(options_.ipc_origin), false, kIpcWorld, options_.ipc_origin);
      add_script(ipc_script(options_.ipc_origin), false, nullptr, options_.ipc_origin);
    }
    // This channel carries a link address and nothing else, and its script runs in frames too.
    // on_open_click decides what may be opened.
    g_signal_connect(ucm_, "script-message-received::kivopen", G_CALLBACK(&GtkWindowImpl::on_open_click), this);
    webkit_user_content_manager_register_script_message_handler(ucm_, "kivopen");
    add_script(opener_click_script(), true);
  }

  // Arms the gate of each new document of the main window that is of the channel's origin, with
  // this window's secret. Popups share the content manager (so the gate runs in them too) but are
  // never armed, and the handler refuses every message without the secret.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Commit is the moment when the view's address and script world become those of the new
    // document. Any earlier and the secret would be handed to the page being left.
    if (event != WEBKIT_LOAD_COMMITTED || !self->shows_channel_origin()) return;
    std::string script = "window.__kivToken = " + Json(self->token_).dump() + ";";
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), kIpcWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // Entry point of a page's commands. A message has to pass three tests: the window has the
  // channel, the secret matches, and the main frame still shows the channel's origin, which may
  // have changed since the document was armed. Each path returns TRUE, which tells WebKit that the
  // reply is answered here or will be later.
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    gchar* json = jsc_value_to_json(value, 0);
    Json msg = parse_page_message(json ? json : "null");
    g_free(json);
    // A message that is not an object, or that has no token, counts as unarmed; checking that
    // first keeps the lookup from being tried on another JSON type.
    bool armed = msg.is_object() && msg.contains("token") && msg["token"] == self->token_;
    if (!self->options_.ipc || !armed || !self->shows_channel_origin()) {
      webkit_script_message_reply_return_error_message(reply, "this page may not use the program's commands");
      return TRUE;
    }
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "a command message needs a command name");
      return TRUE;
    }
    // An asynchronous command answers long after this function has returned, so the reply and the
    // script context each get a reference here. The callback gives both back, relying on invoke to
    // call it no more than once.
    webkit_script_message_reply_ref(reply);
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    self->backend_->app->invoke(self->label(), msg["cmd"].get<std::string>(), msg.value("args", Json::object()),
                                [reply, ctx](bool ok, const Json& v) {
                                  if (ok) {
                                    // Bytes that are not valid UTF-8 are replaced, since a throw
                                    // here would leave the page's promise open.
                                    std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
                                    JSCValue* jv = jsc_value_new_from_json(ctx, text.c_str());
                                    webkit_script_message_reply_return_value(reply, jv);
                                    g_object_unref(jv);
                                  } else {
                                    // An error text goes out bare: dumping it would wrap it in
                                    // JSON quotes.
                                    std::string text = v.is_string() ? v.get<std::string>() : v.dump();
                                    webkit_script_message_reply_return_error_message(reply, text.c_str());
                                  }
                                  webkit_script_message_reply_unref(reply);
                                  g_object_unref(ctx);
                                });
    return TRUE;
  }

  static void on_open_click(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    // The message comes from a page, so anything but a string is ignored.
    if (!jsc_value_is_string(v)) return;
    gchar* s = jsc_value_to_string(v);
    std::string url = s;
    g_free(s);
    // The address opens only if the backend was given an opener and the scheme is on its allowed
    // list; otherwise the click has no effect.
    if (self->backend_->options.opener && Opener::allowed_scheme(url)) self->backend_->options.opener->open(url);
  }

  // Desktop notifications (the page's reminders) for the program's own top document only; a page of
  // another origin, or a popup, is refused. Other permissions keep WebKit's default (refused).
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
    if (self->options_.ipc && self->shows_channel_origin())
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }

  // WebKit shows the notification through the desktop's service; a click on it also brings this
  // window forward (the page then opens what the notification is about).
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // The connection is tied to the window's life, so a click on a notification that outlasts the
    // window does nothing. Swapping makes the window, not the notification, the argument of
    // gtk_window_present.
    g_signal_connect_object(notification, "clicked", G_CALLBACK(gtk_window_present), self->window_, G_CONNECT_SWAPPED);
    return FALSE;
  }

  // Lets the window's hooks judge what the view is about to do: take a main document's response,
  // open a new window, or navigate. TRUE means the decision was made here, FALSE leaves it to
  // WebKit. A hook that is not set does not hold back a response or a navigation.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!self->options_.on_main_document || !webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
      // The hook sees the address whose response has arrived, after any redirects, and stops the
      // document by returning false.
      if (self->options_.on_main_document(uri ? uri : "")) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // "create" makes the decision (window.open reaches only it); without a handler, refuse.
      if (!self->options_.on_new_window) webkit_policy_decision_ignore(decision);
      else webkit_policy_decision_use(decision);
      return TRUE;
    }
    WebKitNavigationType nav_type = webkit_navigation_action_get_navigation_type(action);
    // A followed link or a submitted form counts as the user's doing even when WebKit reports no
    // gesture for it.
    NavigationRequest request{url, webkit_navigation_action_is_user_gesture(action) ||
                                       nav_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                                       nav_type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED};
    if (self->options_.on_navigation && !self->options_.on_navigation(request)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  // Answers a page's request for a new window. The hook gets the address and make_popup, and
  // returns either the popup it made or null to refuse. WebKit loads the address into the returned
  // view itself, so the popup's options need not carry it.
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->options_.on_new_window) return nullptr;
    NewWindowRequest req;
    req.url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (req.url.empty()) req.url = "about:blank";
    Window* created = nullptr;
    NewWindowContext ctx;
    // This closure refers to locals of the present call, so the hook must use it before it returns
    // and must not keep it.
    ctx.make_popup = [self, view, &created](const WindowOptions& o) -> Window* {
      auto w = std::make_unique<GtkWindowImpl>(self->backend_, o, view);
      created = w.get();
      std::string label = o.label;
      // The backend owns the popup from here on. A label already in use replaces the older window,
      // where create_window would throw.
      self->backend_->windows[label] = std::move(w);
      return created;
    };
    Window* result = self->options_.on_new_window(req, ctx);
    // WebKit accepts only a view related to the one that asked, so any window other than the one
    // make_popup has just built counts as a refusal.
    if (!result || result != created) return nullptr;
    return GTK_WIDGET(static_cast<GtkWindowImpl*>(result)->view_);
  }

  static void on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Size and place from the page's request features, when it gave them.
    WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
    // The rectangle starts at zero and zero is read as not given: a size needs both sides above 0,
    // and a place of exactly 0,0 is left to the window manager.
    GdkRectangle r{};
    webkit_window_properties_get_geometry(props, &r);
    if (r.width > 0 && r.height > 0) gtk_window_resize(self->window_, r.width, r.height);
    if (r.x != 0 || r.y != 0) gtk_window_move(self->window_, r.x, r.y);
    gtk_widget_show(GTK_WIDGET(self->window_));
  }

  // A page that closes itself is not held up by a close request, but on_destroy still reports the
  // window as destroyed.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    gtk_widget_destroy(GTK_WIDGET(self->window_));
  }

  // The hook may set prevent_close. TRUE then stops GTK's default handling, which would destroy
  // the window.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    WindowEvent ev{WindowEventKind::close_requested, self->label()};
    self->backend_->app->handle_window_event(ev);
    return ev.prevent_close ? TRUE : FALSE;
  }

  // Keeps the two flags current for on_configure; geometry and the full-screen menu item read
  // fullscreen_ as well.
  static gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->fullscreen_ = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    self->maximized_state_ = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  // Remembers the last place and size the window had while neither maximised nor full screen.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Any one of the three signs is enough to skip, so a maximised or full-screen size never
    // overwrites normal_.
    if (self->maximized_state_ || self->fullscreen_ || gtk_window_is_maximized(self->window_)) return FALSE;
    Rect r;
    gtk_window_get_position(self->window_, &r.x, &r.y);
    gtk_window_get_size(self->window_, &r.width, &r.height);
    self->normal_ = r;
    return FALSE;
  }

  // Runs when the widget goes by any road but our destructor: a granted close request, destroy, or
  // the page closing itself. The hook hears of it first, while the window can still be found by
  // its label. remove_window then deletes this object, so nothing may touch self after that call.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Copied, because the label inside options_ is freed while remove_window is still running.
    std::string label = self->label();
    GtkBackend::Impl* backend = self->backend_;
    WindowEvent ev{WindowEventKind::destroyed, label};
    backend->app->handle_window_event(ev);
    // The widget is going away; forget it without destroying it twice.
    g_signal_handlers_disconnect_by_data(self->view_, self);
    g_signal_handlers_disconnect_by_data(self->window_, self);
    if (self->ucm_) g_signal_handlers_disconnect_by_data(self->ucm_, self);
    g_object_unref(self->window_);
    // Tells the destructor that the widget has been dealt with.
    self->window_ = nullptr;
    backend->remove_window(label);
  }

  GtkBackend::Impl* backend_;
  WindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // One reference of ours; for a popup this is the opener's manager, not one of its own.
  WebKitUserContentManager* ucm_ = nullptr;
  // Made once per window and handed to each document that gets armed, so it stays the same across
  // page loads.
  std::string token_ = random_token();
  GCancellable* cancel_ = g_cancellable_new();  // cancelled when the window goes
  std::set<JsCall*> calls_;                      // scripts not yet answered
  gulong destroy_id_ = 0;
  bool fullscreen_ = false;
  bool maximized_state_ = false;
  // Empty until the window has been placed or configured outside the maximised state; geometry
  // falls back to the configured size till then.
  std::optional<Rect> normal_;
  GtkWidget* box_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  MenuHandler on_menu_;
  std::vector<std::unique_ptr<MenuAction>> menu_items_;
};

}  // namespace

void GtkBackend::Impl::remove_window(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  // Taken out of the map before it is destroyed, so anything that runs during destruction no
  // longer finds it there.
  auto w = std::move(it->second);
  windows.erase(it);
  w.reset();
  // Closing the last window ends the program.
  if (windows.empty() && running) app->exit(0);
}

namespace {

void grant_app_notifications(WebKitWebContext* context, gpointer data) {
  auto* impl = static_cast<GtkBackend::Impl*>(data);
  std::string uri = impl->options.app_scheme + "://app/";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
  GList* allowed = g_list_append(nullptr, origin);
  // The last argument is the list of origins refused from the start; null means there are none.
  // WebKit takes what it needs during the call, so the list and the origin are released right
  // after.
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

}  // namespace

// Throws when no display can be opened, before any WebKit object is made. An empty data_dir
// selects a context that keeps its data in memory only; otherwise sessions and caches live in the
// given folders.
GtkBackend::GtkBackend(GtkBackendOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open a display");
  if (impl_->options.data_dir.empty()) {
    impl_->context = webkit_web_context_new_ephemeral();
  } else {
    // The store holds the signed-in session: keep it in private folders.
    for (auto& dir : {impl_->options.data_dir, impl_->options.cache_dir}) {
      if (dir.empty()) continue;
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    }
    std::string data = impl_->options.data_dir.string();
    // Without a cache folder the cache goes inside the data folder, which the loop above has
    // already restricted to its owner: "/x" gives "/x/cache".
    std::string cache = (impl_->options.cache_dir.empty() ? impl_->options.data_dir / "cache" : impl_->options.cache_dir).string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    impl_->context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  }
  webkit_web_context_register_uri_scheme(impl_->context, impl_->options.app_scheme.c_str(), &serve_scheme,
                                         impl_.get(), nullptr);
  // The web platform keeps some features for secure origins, and a custom scheme counts as one
  // only after this call.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(impl_->context),
                                                        impl_->options.app_scheme.c_str());
  // The application's own pages may show desktop notifications (call reminders) from the start.
  // A request the page makes by itself when it starts, with no click behind it, is left at
  // "default" by WebKit, and the reminders would never show.
  g_signal_connect(impl_->context, "initialize-notification-permissions", G_CALLBACK(&grant_app_notifications),
                   impl_.get());
}

GtkBackend::~GtkBackend() {
  impl_->running = false;
  // Work still queued for the UI loop would reach the app and windows being destroyed: drop it
  // (its closures are freed here, once).
  std::set<GSource*> pending;
  {
    std::lock_guard lock(impl_->posted->mu);
    pending.swap(impl_->posted->pending);
  }
  // Done outside the lock: destroying a source runs its clean-up function in post, which takes the
  // same mutex and would wait forever. That function finds the set already emptied and leaves the
  // reference to this loop.
  for (GSource* source : pending) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  // The windows' views use the context, so they go first.
  impl_->windows.clear();
  if (impl_->context) g_object_unref(impl_->context);
}

Window& GtkBackend::create_window(const WindowOptions& options) {
  impl_->app = app_;
  // Checked before anything is built, so a repeated label leaves the existing window untouched.
  if (impl_->windows.count(options.label)) throw std::runtime_error("a window labelled " + options.label + " exists");
  auto w = std::make_unique<GtkWindowImpl>(impl_.get(), options, nullptr);
  Window& ref = *w;
  impl_->windows[options.label] = std::move(w);
  return ref;
}

Window* GtkBackend::window(const std::string& label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

// Gives a copy of the list, in label order. The pointers are good only as long as their windows,
// so callers should use them at once and not keep them.
std::vector<Window*> GtkBackend::windows() {
  std::vector<Window*> out;
  for (auto& [k, w] : impl_->windows) out.push_back(w.get());
  return out;
}

namespace {

// Load of one posted source. It shares PostedWork rather than pointing at the backend, so the
// clean-up can still take the lock if fn has brought the backend down.
struct PostedFn {
  std::shared_ptr<PostedWork> work;
  GSource* source;
  std::function<void()> fn;
};

}  // namespace

// Wraps fn in a source that runs once in the main loop. The source has two references, the loop's
// and ours; ours is what lets the destructor cancel work that has not run yet.
void GtkBackend::post(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  // Idle sources start with a low priority, behind redrawing; this lets posted work take turns
  // with ordinary events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* data = new PostedFn{impl_->posted, source, std::move(fn)};
  g_source_set_callback(
      source,
      [](gpointer d) -> gboolean {
        static_cast<PostedFn*>(d)->fn();
        return G_SOURCE_REMOVE;
      },
      data,
      [](gpointer d) {
        std::unique_ptr<PostedFn> done(static_cast<PostedFn*>(d));
        bool ours = false;
        {
          std::lock_guard lock(done->work->mu);
          // Whoever takes the source out of pending drops our reference: this function after a
          // normal run, the destructor when it emptied the set first. So it is dropped exactly
          // once.
          ours = done->work->pending.erase(done->source) != 0;
        }
        if (ours) g_source_unref(done->source);
      });
  std::lock_guard lock(impl_->posted->mu);
  // Inserted before it is attached, since the loop may run and finish the source the moment it can
  // see it. Holding the lock across both steps also keeps the destructor from taking a source that
  // is only half set up.
  impl_->posted->pending.insert(source);
  // The null context is the default one, which gtk_main runs, so fn lands on the UI thread
  // whichever thread posted it.
  g_source_attach(source, nullptr);
}

// Blocks until quit ends the loop. The exit hook runs after that, with the windows and the app
// still there, and before the code is handed back.
int GtkBackend::run() {
  impl_->app = app_;
  impl_->running = true;
  gtk_main();
  impl_->running = false;
  app_->handle_run_event(RunEventKind::exit);
  return impl_->exit_code;
}

void GtkBackend::quit(int code) {
  impl_->exit_code = code;
  // gtk_main_quit is meaningful only inside a running loop; outside one, just the code is stored.
  if (impl_->running) gtk_main_quit();
}

}  // namespace kiv::framework
