#include "shell/desk.h"

#include <atomic>
#include <mutex>
#include <filesystem>
#include <iostream>

#include <glib.h>

#include "config/app.h"
#include "config/hosts.h"
#include "config/schemes.h"
#include "framework/app.h"
#include "framework/builtins.h"
#include "framework/deep_link.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/http_client.h"
#include "framework/opener.h"
#include "framework/single_instance.h"
#include "framework/url.h"
#include "framework/window_state.h"
#include "shell/call_panel.h"
#include "shell/commands.h"
#include "shell/first_run.h"
#include "shell/menu.h"
#include "shell/navigation.h"
#include "shell/notetaker_port.h"
#include "shell/page_scripts.h"
#include "shell/platform.h"
#include "shell/linux/call_panel_gtk.h"
#include "shell/linux/quit_dialog_gtk.h"
#include "shell/registration.h"
#ifdef KIV_TEST_CONTROL
#include "shell/test_control.h"
#endif

namespace kiv::shell {

const framework::AssetTable& asset_table();
const std::string& product_icon_png();

using framework::App;
using framework::Json;
using framework::Window;
namespace fs = std::filesystem;

namespace {

// The application handle, set once during set-up and read from any thread afterwards.
std::atomic<App*> g_app_handle{nullptr};
// Sign-in popups are numbered from 0 in each process.
std::atomic<unsigned> g_popup_counter{0};

const char* kMainLabel = "main";

// The roaming per-user folder named after the application identifier.
fs::path user_folder() { return platform::user_config_dir() / std::string(config::kAppIdentifier); }
// The local per-user folder (cookie jar of native requests).
fs::path local_folder() { return platform::user_data_dir() / std::string(config::kAppIdentifier); }

std::string replace_all(std::string s, const std::string& key, const std::string& value) {
  for (auto p = s.find(key); p != std::string::npos; p = s.find(key, p + value.size())) s.replace(p, key.size(), value);
  return s;
}

void bring_forward(App& app) {
  // Each step on its own: one failing must not stop the next.
  if (Window* w = app.window(kMainLabel)) {
    w->unminimize();
    w->show();
    w->set_focus();
  }
}

void link_opened(App& app, const NotetakerLink& link) {
  std::cerr << "kiv-link: start (client " << (link.client_id ? "true" : "false") << ", signal "
            << (link.signal_id ? "true" : "false") << ")" << std::endl;
  if (auto q = app.try_state<PendingLinks>()) q->push_unless_last(link);
  bring_forward(app);
  app.emit("kiv-link", nullptr);
}

void auth_returned(App& app, const AuthReturn& ret) {
  std::cerr << "kiv-link: auth (" << (ret.code ? "code" : "error") << ")" << std::endl;
  if (auto q = app.try_state<PendingAuth>()) q->push_unless_last(ret);
  bring_forward(app);
  app.emit("kiv-auth", nullptr);
}

void handle_links(App& app, const std::string& payload) {
  auto urls = parse_link_payload(payload);
  if (!urls) return;
  auto scheme = google_redirect_scheme(google_client_id(config::kGoogleClientConfig), config::kGoogleClientSuffix);
  for (auto& url : *urls) {
    auto req = classify_link_url(url, scheme);
    if (req.link) link_opened(app, *req.link);
    if (req.auth) auth_returned(app, *req.auth);
  }
}

// The updater service: its settings come from the configuration; the worker and the install at
// exit are kiv_update's (shell/update.h).
class UpdaterService : public framework::Service {
 public:
  std::string name() const override { return "updater"; }
  // The worker may still be finishing a download when the program ends: it reaches the
  // application only through this slot, which the program empties before the application goes.
  struct AppSlot {
    std::mutex mu;
    App* app = nullptr;
  };
  std::shared_ptr<AppSlot> slot = std::make_shared<AppSlot>();
  UpdateSettings settings(App& app) const {
    {
      std::lock_guard lock(slot->mu);
      slot->app = &app;
    }
    UpdateSettings s;
    s.config.endpoints = {std::string(config::kUpdaterEndpoint)};
    s.config.public_key = std::string(config::update_public_key());
    s.config.current_version = std::string(config::version());
    if (const char* feed = getenv("KIV_UPDATE_FEED")) s.feed_override = std::string(feed);
    s.announce = [slot = slot](const Json& status) {
      std::lock_guard lock(slot->mu);
      if (slot->app) slot->app->emit("kiv-update", status);
    };
    return s;
  }
};

// The call panel and a quit that waits for the page to save the call.
struct PanelState {
  std::unique_ptr<GtkCallPanel> view;
  std::unique_ptr<CallPanel> panel;
  bool quit_pending = false;
};

// How long a quit waits for the page to save the call; the journal keeps whatever it did not get.
constexpr unsigned kQuitSaveSeconds = 30;

const config::WindowDefinition* find_window(std::string_view label) {
  for (auto& w : config::kWindows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace

DeskOptions parse_command_line(int argc, char** argv) {
  DeskOptions o;
  const std::string flag = "--test-control=";
  bool scripted = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
#ifdef KIV_TEST_CONTROL
    if (i > 0 && a.rfind(flag, 0) == 0) {
      o.test_control = a.substr(flag.size());
      continue;
    }
    if (i > 0 && a.rfind("--test-capture=", 0) == 0) {
      o.test_capture = a.substr(std::string("--test-capture=").size());
      continue;
    }
    if (i > 0 && a.rfind("--test-catalog=", 0) == 0) {
      o.test_catalog = a.substr(std::string("--test-catalog=").size());
      continue;
    }
    if (i > 0 && a == "--test-scripted-notetaker") {
      scripted = true;
      continue;
    }
#endif
    o.argv.push_back(a);
  }
  // The stand-in exists for tests only, so it comes only with the test channel.
  o.scripted_notetaker = scripted && o.test_control.has_value();
  if (!o.test_control) {
    o.test_capture.clear();
    o.test_catalog.clear();
  }
  o.cwd = platform::current_dir();
  return o;
}

namespace {

// Everything one run of the program sets up, each part by a routine of its own below.
struct Desk {
  const DeskOptions& options;
  std::shared_ptr<framework::SingleInstance> single;
  std::shared_ptr<framework::DeepLink> deep_link;
  std::shared_ptr<NoteTakerPort> notetaker;
  std::shared_ptr<ScriptedNoteTaker> scripted;
  std::shared_ptr<framework::Opener> opener = std::make_shared<framework::Opener>();
  std::unique_ptr<App> app_ptr;
  std::vector<std::string> schemes;
  std::shared_ptr<framework::WindowState> window_state;
  std::shared_ptr<UpdaterService> updater;
  std::shared_ptr<UpdateHold> hold = std::make_shared<UpdateHold>();
  std::shared_ptr<PendingUpdate> pending_update;
  std::unique_ptr<UpdateWorker> update_worker;
  std::shared_ptr<NavigationPolicy> policy;
  std::shared_ptr<PanelState> ps = std::make_shared<PanelState>();
  std::jthread registration;  // the desktop registration, joined on the way out

  explicit Desk(const DeskOptions& o) : options(o) {}
  App& app() { return *app_ptr; }

  // Single instance first: a second launch hands over and never opens a window of its own.
  // False: this process is the second one (`forwarded` says whether the hand-over worked).
  bool become_the_instance(bool& forwarded) {
    single = std::make_shared<framework::SingleInstance>(
        std::string(config::kAppIdentifier), framework::SingleInstance::default_dir(),
        [this](App& app, const framework::SecondLaunch& launch) {
          if (deep_link) deep_link->handle_args(app, launch.args);
          bring_forward(app);
        });
    if (single->acquire()) return true;
    forwarded = single->forward({options.argv, options.cwd});
    return false;
  }

  void choose_notetaker() {
    if (options.scripted_notetaker) {
      scripted = std::make_shared<ScriptedNoteTaker>();
      notetaker = scripted;
    } else if (!options.test_capture.empty() || !options.test_catalog.empty()) {
      notetaker = test_engine_port(options.test_capture, options.test_catalog);
    } else {
      notetaker = engine_port();
    }
  }

  void make_app() {
    framework::GtkBackendOptions bo;
    bo.app_scheme = std::string(config::kAppScheme);
    bo.assets = &asset_table();
    bo.opener = opener;
    bo.data_dir = local_folder() / "webview";
    bo.cache_dir = platform::user_cache_dir() / std::string(config::kAppIdentifier) / "webview";
    app_ptr = std::make_unique<App>(std::make_unique<framework::GtkBackend>(std::move(bo)));
  }

  // The framework's services, in their order.
  void register_services() {
    schemes = desktop_schemes(config::kDeepLinkSection);
    deep_link = std::make_shared<framework::DeepLink>(schemes, options.argv);
    std::vector<std::string> allow;
    for (auto p : config::kHttpAllowList) allow.emplace_back(p);
#ifdef KIV_DEV_STANDIN_ORIGIN
    allow.emplace_back(KIV_DEV_STANDIN_ORIGIN);
#endif
    window_state = std::make_shared<framework::WindowState>(user_folder() / ".window-state.json");
    app().add_service(single);
    app().add_service(deep_link);
    if (config::kHasUpdaterSection) {
      updater = std::make_shared<UpdaterService>();
      app().add_service(updater);
    }
    // The jar holds session cookies of the user's accounts: keep its folder private.
    std::error_code ec;
    fs::create_directories(local_folder(), ec);
    fs::permissions(local_folder(), fs::perms::owner_all, fs::perm_options::replace, ec);
    app().add_service(std::make_shared<framework::HttpClient>(framework::AllowList(allow), local_folder() / ".cookies"));
    app().add_service(opener);
    app().add_service(window_state);
  }

  // Writes the panel's place once it goes out of sight, so the next call and start find it there.
  std::function<void(bool)> keep_panel_place() {
    return [window_state = window_state, ps = ps](bool was_shown) {
      if (was_shown && ps->view && !ps->view->shown()) window_state->save(*ps->view);
    };
  }

  // The program's commands and the states they look up.
  void register_commands_and_states() {
    framework::register_builtin_commands(
        app(), {std::string(config::kProductName), std::string(config::version()), std::string(config::kAppIdentifier)});
    CommandDeps deps;
    deps.notetaker = notetaker;
    deps.link_opened = &link_opened;
    deps.google_config_json = std::string(config::kGoogleClientConfig);
    deps.deep_link_json = std::string(config::kDeepLinkSection);
    deps.shell_request = [ps = ps, keep = keep_panel_place()](App& app, const Json& req) {
      app.post([&app, ps, keep, req] {
        std::string op = req.value("op", "");
        if (op == "front") return bring_forward(app);
        if (op == "quitSaved") {
          if (ps->quit_pending) app.exit(0);
          return;
        }
        if (!ps->panel) return;
        bool was_shown = ps->view->shown();
        ps->panel->request(req);
        keep(was_shown);
      });
    };
    register_commands(app(), std::move(deps));
    app().manage(hold);
    if (updater) {
      pending_update = std::make_shared<PendingUpdate>();
      app().manage(pending_update);
    }
  }

  // The main window's definition with its navigation policy (and remote mode's popups).
  framework::WindowOptions main_window_options(const config::WindowDefinition& def, const std::string& url,
                                               const std::optional<std::string>& home, bool saved) {
    App& app = this->app();
    framework::WindowOptions wo;
    wo.label = std::string(def.label);
    wo.title = std::string(def.title);
    wo.url = url;
    wo.width = def.width;
    wo.height = def.height;
    wo.min_width = def.min_width;
    wo.min_height = def.min_height;
    wo.background = {def.background[0], def.background[1], def.background[2], def.background[3]};
    wo.visible = def.visible && !saved;
    wo.icon_png = product_icon_png();
    if (home) {
      if (auto u = framework::parse_url(*home))
        wo.ipc_origin = "https://" + u->host + (u->port == -1 ? "" : ":" + std::to_string(u->port));
    }
    wo.on_navigation = [opener = opener, p = policy](const framework::NavigationRequest& req) {
      switch (p->main_navigation(req.url)) {
        case NavAction::allow:
          return true;
        case NavAction::open_external:
          // A frame's own load is refused quietly rather than opening a browser for it.
          if (req.user_initiated) opener->open(req.url);
          return false;
        case NavAction::cancel:
          return false;
      }
      return false;
    };
    wo.on_main_document = [p = policy](const std::string& url) { return p->main_document(url); };
    if (policy->remote()) {
      wo.init_scripts.push_back({policy->link_interception_script(link_interception_script_text()), false});
      wo.on_new_window = [&app, opener = opener, p = policy](const framework::NewWindowRequest& req,
                                                             framework::NewWindowContext& ctx) -> Window* {
        switch (p->new_window(req.url)) {
          case NewWindowAction::popup:
            return ctx.make_popup(popup_options(app, p));
          case NewWindowAction::load_in_main:
            app.post([&app, url = req.url] {
              if (Window* m = app.window(kMainLabel)) m->load_url(url);
            });
            return nullptr;
          case NewWindowAction::open_external:
            opener->open(req.url);
            return nullptr;
          case NewWindowAction::refuse:
            return nullptr;
        }
        return nullptr;
      };
    }
    return wo;
  }

  // A sign-in popup of remote mode: no command channel, closed (or its address handed to the main
  // window) when it reaches the end of the sign-in.
  static framework::WindowOptions popup_options(App& app, std::shared_ptr<NavigationPolicy> p) {
    framework::WindowOptions po;
    po.label = "signin-" + std::to_string(g_popup_counter.fetch_add(1));
    po.title = "Sign in";
    po.url = "";  // the page's request loads into the popup
    po.ipc = false;
    po.init_scripts.push_back(
        {replace_all(popup_script_text(), "__SENTINEL_CLOSE_HOST__", Json(p->hosts().sentinel_close_host).dump()), false});
    std::string label = po.label;
    po.on_navigation = [&app, p, label](const framework::NavigationRequest& req) {
      const std::string& url = req.url;
      auto act = p->popup_navigation(url);
      if (act == PopupNavAction::allow) return true;
      if (act == PopupNavAction::close || act == PopupNavAction::close_and_load_in_main) {
        bool load = act == PopupNavAction::close_and_load_in_main;
        app.post([&app, label, url, load] {
          if (Window* w = app.window(label)) w->destroy();
          if (load)
            if (Window* m = app.window(kMainLabel)) m->load_url(url);
        });
      }
      return false;
    };
    return po;
  }

  // Links of both schemes reach this program: it registers itself with the desktop at each start
  // (from ./run.sh or an installed copy alike), so the handler follows the executable.
  // Off the window's thread: the desktop database is slow to read.
  void register_with_the_desktop() {
    fs::path exe = platform::executable_path();
    if (exe.empty()) return;
    registration = register_link_handler_in_background(std::string(config::kAppIdentifier),
                                                       std::string(config::kProductName), exe.string(), schemes,
                                                       product_icon_png());
  }

  // The main window, shown at every start, and its menu.
  void create_main_window() {
    App& app = this->app();
    const config::WindowDefinition* def = find_window(kMainLabel);
    if (!def) throw std::runtime_error("the configuration declares no window labelled \"main\"");
    // A saved state means the window-state service restores the window's place.
    std::error_code ec;
    bool saved = fs::exists(window_state->file(), ec);
    // Remote mode when the start page is an https URL.
    std::optional<std::string> home;
    std::string start(def->start_page);
    if (start.rfind("https://", 0) == 0) home = start;
    policy = std::make_shared<NavigationPolicy>(std::string(config::kAppScheme), home, HostLists::compiled_in());
    // Remote mode's first run may open the welcome address for this launch only.
    std::optional<std::string> start_url;
    if (home)
      start_url = first_run_start(user_folder(), window_state->file(), *home, std::string(config::kDesktopWebSection), *policy);
    register_with_the_desktop();
    std::string url =
        start_url ? *start_url : std::string(config::kAppScheme) + "://" + std::string(config::kAppHost) + "/" + start;
    Window& main = app.create_window(main_window_options(*def, url, home, saved));
    if (saved) window_state->restore(main);
    // Every start shows the main window, whatever it was when the program last ended (hidden by a
    // close during a call, say): a start that shows nothing looks like a start that failed.
    main.show();
    std::optional<std::string> home_url = home;
    main.set_menu(build_menu(std::string(config::kProductName), policy->remote()), [&app, home_url](const std::string& id) {
      Window* m = app.window(kMainLabel);
      if (!m) return;
      if (id == "home" && home_url) m->load_url(*home_url);
      if (id == "reload") m->eval("window.location.reload()");
    });
  }

  // The call panel, hidden until a call; where the user last left it.
  void create_call_panel() {
    App& app = this->app();
    ps->view = std::make_unique<GtkCallPanel>([ps = ps, keep = keep_panel_place()](PanelButton b) {
      if (!ps->panel) return;
      bool was_shown = ps->view->shown();
      ps->panel->pressed(b);
      keep(was_shown);
    });
    if (auto s = window_state->load(ps->view->label())) {
      int scale = std::max(1, ps->view->scale_factor());
      Window::Geometry g;
      g.x = s->x / scale;
      g.y = s->y / scale;
      g.width = static_cast<int>(s->width) / scale;
      g.height = static_cast<int>(s->height) / scale;
      ps->view->place(g);
    }
    CallPanel::Hooks hooks;
    hooks.emit = [&app](const Json& ev) { app.emit("kiv-audio", ev); };
    hooks.bring_main_forward = [&app] { bring_forward(app); };
    hooks.main_visible = [&app] {
      Window* m = app.window(kMainLabel);
      return m && m->is_visible();
    };
    hooks.now_ms = [] { return static_cast<int64_t>(g_get_real_time() / 1000); };
    ps->panel = std::make_unique<CallPanel>(*ps->view, std::move(hooks));
    ps->view->on_tick([ps = ps] {
      if (ps->panel) ps->panel->tick();
    });
  }

  // The note-taker's events, the hand-off queues, links of this launch and later, and the updater.
  void connect_events_links_and_updates() {
    App& app = this->app();
    g_app_handle.store(&app);
    notetaker->set_event_sink([](const Json& event) {
      if (App* a = g_app_handle.load()) a->emit("kiv-audio", event);
    });
    app.manage(std::make_shared<PendingLinks>());
    app.manage(std::make_shared<PendingAuth>());
    deep_link->on_open_url(&handle_links);
    auto launch = deep_link->current();
    if (!launch.empty()) handle_links(app, Json(launch).dump());
    if (updater) {
      update_worker = std::make_unique<UpdateWorker>(updater->settings(app), pending_update);
      update_worker->start();
    }
  }

  // Closing the main window during a call hides it and keeps the panel in sight; quitting during a
  // call asks first; the exit sequence saves the window state and flushes the journal.
  void install_window_and_exit_handlers() {
    App& app = this->app();
    app.on_window_event([this](App& app, framework::WindowEvent& ev) {
      if (ev.kind != framework::WindowEventKind::close_requested || ev.label != kMainLabel) return;
      if (Window* w = app.window(kMainLabel)) window_state->save(*w);
      if (notetaker->running()) {
        ev.prevent_close = true;
        if (Window* w = app.window(kMainLabel)) w->hide();
        // A call never records with nothing on screen: the panel stays in sight.
        if (ps->panel) ps->panel->main_closed_during_call();
        app.emit("kiv-audio", {{"type", "window"}, {"action", "close_blocked"}});
      }
    });
    // "Stop and save" lets the page save the call, then the program exits.
    app.on_quit_requested([notetaker = notetaker, ps = ps](App& app) {
      if (ps->quit_pending || !notetaker->running()) return true;
      ask_stop_or_keep_recording([&app, ps](bool stop) {
        if (!stop) return;
        ps->quit_pending = true;
        app.emit("kiv-audio", {{"type", "window"}, {"action", "quit"}});
        platform::after_seconds(kQuitSaveSeconds, [&app] { app.exit(0); });
      });
      return false;
    });
    app.on_run_event([this](App& app, framework::RunEventKind kind) {
      if (kind == framework::RunEventKind::exit_requested) {
        window_state->save_all(app);
        if (ps->view) window_state->save(*ps->view);
        notetaker->handle({{"op", "flush"}});
      } else {
        notetaker->handle({{"op", "flush"}});
        if (pending_update)
          install_at_exit(*pending_update, notetaker->running(), hold->value.load(), platform::executable_path());
      }
    });
  }

  // After the loop: nothing may reach the application any more.
  void tear_down() {
    update_worker.reset();
    if (updater) {
      std::lock_guard lock(updater->slot->mu);
      updater->slot->app = nullptr;
    }
    ps->panel.reset();
    ps->view.reset();
    g_app_handle.store(nullptr);
    notetaker->set_event_sink(nullptr);
  }
};

}  // namespace

int run_desk(const DeskOptions& options) {
  // The configuration is compiled in: nothing to read, no large stack needed.
  g_set_application_name(std::string(config::kProductName).c_str());
  // Everything this program writes (web storage with the signed-in session, cookies, journals) is
  // the user's alone; the web engine's helper processes inherit this too.
  platform::keep_new_files_private();

  Desk desk(options);
  bool forwarded = false;
  if (!desk.become_the_instance(forwarded)) return forwarded ? 0 : 1;
  desk.choose_notetaker();
  try {
    desk.make_app();
  } catch (const std::exception& e) {
    std::cerr << "error while building the desktop shell: " << e.what() << std::endl;
    return 1;
  }
  desk.register_services();
  desk.register_commands_and_states();
  desk.app().on_setup([&desk](App&) {
    desk.create_main_window();
    desk.create_call_panel();
    desk.connect_events_links_and_updates();
  });
  desk.install_window_and_exit_handlers();
  try {
    desk.app().build();
  } catch (const std::exception& e) {
    std::cerr << "error while building the desktop shell: " << e.what() << std::endl;
    return 1;
  }

#ifdef KIV_TEST_CONTROL
  std::unique_ptr<TestControl> control;
  if (options.test_control) {
    control = std::make_unique<TestControl>(desk.app(), *options.test_control, desk.scripted);
    control->set_panel_info([ps = desk.ps] { return ps->view ? ps->view->describe() : Json(nullptr); });
    if (!control->start()) {
      std::cerr << "kiv-desk: cannot open the test control channel" << std::endl;
      return 1;
    }
  }
#endif
  // A polite stop (session logout, kill) runs the exit sequence, so the journal gets flushed.
  platform::on_polite_stop([&desk] { desk.app().exit(0); });
  int rc = desk.app().run();
  desk.tear_down();
#ifdef KIV_TEST_CONTROL
  control.reset();
#endif
  return rc;
}

}  // namespace kiv::shell
