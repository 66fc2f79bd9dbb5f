#include "shell/desk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <filesystem>
#include <iostream>

#include <glib-unix.h>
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
fs::path user_folder() { return fs::path(g_get_user_config_dir()) / std::string(config::kAppIdentifier); }
// The local per-user folder (cookie jar of native requests).
fs::path local_folder() { return fs::path(g_get_user_data_dir()) / std::string(config::kAppIdentifier); }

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
  if (char* cwd = g_get_current_dir()) {
    o.cwd = cwd;
    g_free(cwd);
  }
  return o;
}

int run_desk(const DeskOptions& options) {
  // Start-up step 1: the configuration is compiled in; nothing to read, no large stack needed.
  g_set_application_name(std::string(config::kProductName).c_str());
  // Everything this program writes (web storage with the signed-in session, cookies, journals) is
  // the user's alone; the web engine's helper processes inherit this too.
  umask(077);
  const bool has_updater = config::kHasUpdaterSection;

  // Single instance first: a second launch hands over and never opens a window of its own.
  std::shared_ptr<framework::DeepLink> deep_link;
  auto single = std::make_shared<framework::SingleInstance>(
      std::string(config::kAppIdentifier), framework::SingleInstance::default_dir(),
      [&deep_link](App& app, const framework::SecondLaunch& launch) {
        if (deep_link) deep_link->handle_args(app, launch.args);
        bring_forward(app);
      });
  if (!single->acquire()) {
    bool ok = single->forward({options.argv, options.cwd});
    return ok ? 0 : 1;
  }

  std::shared_ptr<NoteTakerPort> notetaker;
  std::shared_ptr<ScriptedNoteTaker> scripted;
  if (options.scripted_notetaker) {
    scripted = std::make_shared<ScriptedNoteTaker>();
    notetaker = scripted;
  } else if (!options.test_capture.empty() || !options.test_catalog.empty()) {
    notetaker = test_engine_port(options.test_capture, options.test_catalog);
  } else {
    notetaker = engine_port();
  }

  auto opener = std::make_shared<framework::Opener>();
  std::unique_ptr<App> app_ptr;
  try {
    framework::GtkBackendOptions bo;
    bo.app_scheme = std::string(config::kAppScheme);
    bo.assets = &asset_table();
    bo.opener = opener;
    bo.data_dir = local_folder() / "webview";
    bo.cache_dir = fs::path(g_get_user_cache_dir()) / std::string(config::kAppIdentifier) / "webview";
    app_ptr = std::make_unique<App>(std::make_unique<framework::GtkBackend>(std::move(bo)));
  } catch (const std::exception& e) {
    std::cerr << "error while building the desktop shell: " << e.what() << std::endl;
    return 1;
  }
  App& app = *app_ptr;

  std::vector<std::string> schemes = desktop_schemes(config::kDeepLinkSection);
  deep_link = std::make_shared<framework::DeepLink>(schemes, options.argv);
  std::vector<std::string> allow;
  for (auto p : config::kHttpAllowList) allow.emplace_back(p);
#ifdef KIV_DEV_STANDIN_ORIGIN
  allow.emplace_back(KIV_DEV_STANDIN_ORIGIN);
#endif
  auto window_state = std::make_shared<framework::WindowState>(user_folder() / ".window-state.json");

  // The services, in their order.
  app.add_service(single);
  app.add_service(deep_link);
  std::shared_ptr<UpdaterService> updater;
  if (has_updater) {
    updater = std::make_shared<UpdaterService>();
    app.add_service(updater);
  }
  // The jar holds session cookies of the user's accounts: keep its folder private.
  std::error_code ec;
  fs::create_directories(local_folder(), ec);
  fs::permissions(local_folder(), fs::perms::owner_all, fs::perm_options::replace, ec);
  app.add_service(std::make_shared<framework::HttpClient>(framework::AllowList(allow), local_folder() / ".cookies"));
  app.add_service(opener);
  app.add_service(window_state);

  framework::register_builtin_commands(
      app, {std::string(config::kProductName), std::string(config::version()), std::string(config::kAppIdentifier)});
  auto ps = std::make_shared<PanelState>();
  // Writes the panel's place once it goes out of sight, so the next call and start find it there.
  auto keep_panel_place = [window_state, ps](bool was_shown) {
    if (was_shown && ps->view && !ps->view->shown()) window_state->save(*ps->view);
  };
  CommandDeps deps;
  deps.notetaker = notetaker;
  deps.link_opened = &link_opened;
  deps.google_config_json = std::string(config::kGoogleClientConfig);
  deps.deep_link_json = std::string(config::kDeepLinkSection);
  deps.shell_request = [ps, keep_panel_place](App& app, const Json& req) {
    app.post([&app, ps, keep_panel_place, req] {
      std::string op = req.value("op", "");
      if (op == "front") return bring_forward(app);
      if (op == "quitSaved") {
        if (ps->quit_pending) app.exit(0);
        return;
      }
      if (!ps->panel) return;
      bool was_shown = ps->view->shown();
      ps->panel->request(req);
      keep_panel_place(was_shown);
    });
  };
  register_commands(app, std::move(deps));
  auto hold = std::make_shared<UpdateHold>();
  app.manage(hold);
  std::shared_ptr<PendingUpdate> pending_update;
  if (has_updater) {
    pending_update = std::make_shared<PendingUpdate>();
    app.manage(pending_update);
  }
  std::unique_ptr<UpdateWorker> update_worker;

  std::shared_ptr<NavigationPolicy> policy;
  app.on_setup([&](App& app) {
    // 1. The window definition.
    const config::WindowDefinition* def = find_window(kMainLabel);
    if (!def) throw std::runtime_error("the configuration declares no window labelled \"main\"");
    // 2. A saved state means the window-state service restores and shows the window.
    std::error_code ec;
    bool saved = fs::exists(window_state->file(), ec);
    // 3. Remote mode when the start page is an https URL.
    std::optional<std::string> home;
    std::string start(def->start_page);
    if (start.rfind("https://", 0) == 0) home = start;
    policy = std::make_shared<NavigationPolicy>(std::string(config::kAppScheme), home, HostLists::compiled_in());
    // Remote mode's first run may open the welcome address for this launch only.
    std::optional<std::string> start_url;
    if (home)
      start_url = first_run_start(user_folder(), window_state->file(), *home, std::string(config::kDesktopWebSection), *policy);

    // Links of both schemes reach this program: it registers itself with the desktop at each
    // start (from ./run.sh or an installed copy alike), so the handler follows the executable.
    {
      std::error_code ec;
      fs::path exe = fs::read_symlink("/proc/self/exe", ec);
      if (!ec) {
        if (auto error = register_link_handler(std::string(config::kAppIdentifier), std::string(config::kProductName),
                                               exe.string(), schemes, product_icon_png()))
          std::cerr << "kiv-link: " << *error << std::endl;
      }
    }
    // 4. The main window with its navigation handler (and remote mode's extras).
    framework::WindowOptions wo;
    wo.label = std::string(def->label);
    wo.title = std::string(def->title);
    wo.url = start_url ? *start_url : std::string(config::kAppScheme) + "://" + std::string(config::kAppHost) + "/" + start;
    wo.width = def->width;
    wo.height = def->height;
    wo.min_width = def->min_width;
    wo.min_height = def->min_height;
    wo.background = {def->background[0], def->background[1], def->background[2], def->background[3]};
    wo.visible = def->visible && !saved;
    wo.icon_png = product_icon_png();
    if (home) {
      if (auto u = framework::parse_url(*home))
        wo.ipc_origin = "https://" + u->host + (u->port == -1 ? "" : ":" + std::to_string(u->port));
    }
    wo.on_navigation = [&app, opener, p = policy](const framework::NavigationRequest& req) {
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
      wo.on_new_window = [&app, opener, p = policy](const framework::NewWindowRequest& req,
                                                     framework::NewWindowContext& ctx) -> Window* {
        switch (p->new_window(req.url)) {
          case NewWindowAction::popup: {
            framework::WindowOptions po;
            po.label = "signin-" + std::to_string(g_popup_counter.fetch_add(1));
            po.title = "Sign in";
            po.url = "";  // the page's request loads into the popup
            po.ipc = false;
            po.init_scripts.push_back({replace_all(popup_script_text(), "__SENTINEL_CLOSE_HOST__",
                                                   Json(p->hosts().sentinel_close_host).dump()),
                                       false});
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
            return ctx.make_popup(po);
          }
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
    Window& main = app.create_window(wo);
    if (saved) window_state->restore(main);
    // Every start shows the main window, whatever it was when the program last ended (hidden by a
    // close during a call, say): a start that shows nothing looks like a start that failed.
    main.show();
    // The call panel, hidden until a call; where the user last left it.
    ps->view = std::make_unique<GtkCallPanel>([ps, keep_panel_place](PanelButton b) {
      if (!ps->panel) return;
      bool was_shown = ps->view->shown();
      ps->panel->pressed(b);
      keep_panel_place(was_shown);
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
    ps->view->on_tick([ps] {
      if (ps->panel) ps->panel->tick();
    });
    // 5. The application menu; in remote mode its own items go to the menu handler.
    std::optional<std::string> home_url = home;
    main.set_menu(build_menu(std::string(config::kProductName), policy->remote()), [&app, home_url](const std::string& id) {
      Window* m = app.window(kMainLabel);
      if (!m) return;
      if (id == "home" && home_url) m->load_url(*home_url);
      if (id == "reload") m->eval("window.location.reload()");
    });
    // 6. The application handle and the note-taker's event sink.
    g_app_handle.store(&app);
    notetaker->set_event_sink([](const Json& event) {
      if (App* a = g_app_handle.load()) a->emit("kiv-audio", event);
    });
    // 7. The hand-off queues.
    app.manage(std::make_shared<PendingLinks>());
    app.manage(std::make_shared<PendingAuth>());
    // 8, 9. Links opened later, and those of this launch.
    deep_link->on_open_url(&handle_links);
    auto launch = deep_link->current();
    if (!launch.empty()) handle_links(app, Json(launch).dump());
    // 10. The update worker.
    if (updater) {
      update_worker = std::make_unique<UpdateWorker>(updater->settings(app), pending_update);
      update_worker->start();
    }
  });

  app.on_window_event([&](App& app, framework::WindowEvent& ev) {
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

  // Quitting during a call asks first; "Stop and save" lets the page save the call, then exits.
  app.on_quit_requested([notetaker, ps](App& app) {
    if (ps->quit_pending || !notetaker->running()) return true;
    ask_stop_or_keep_recording([&app, ps](bool stop) {
      if (!stop) return;
      ps->quit_pending = true;
      app.emit("kiv-audio", {{"type", "window"}, {"action", "quit"}});
      g_timeout_add_seconds(kQuitSaveSeconds, [](gpointer data) -> gboolean {
        static_cast<App*>(data)->exit(0);
        return G_SOURCE_REMOVE;
      }, &app);
    });
    return false;
  });

  app.on_run_event([&](App& app, framework::RunEventKind kind) {
    if (kind == framework::RunEventKind::exit_requested) {
      window_state->save_all(app);
      if (ps->view) window_state->save(*ps->view);
      notetaker->handle({{"op", "flush"}});
    } else {
      notetaker->handle({{"op", "flush"}});
      if (pending_update)
        install_at_exit(*pending_update, notetaker->running(), hold->value.load(), "/proc/self/exe");
    }
  });

  try {
    app.build();
  } catch (const std::exception& e) {
    std::cerr << "error while building the desktop shell: " << e.what() << std::endl;
    return 1;
  }

#ifdef KIV_TEST_CONTROL
  std::unique_ptr<TestControl> control;
  if (options.test_control) {
    control = std::make_unique<TestControl>(app, *options.test_control, scripted);
    control->set_panel_info([ps] { return ps->view ? ps->view->describe() : Json(nullptr); });
    if (!control->start()) {
      std::cerr << "kiv-desk: cannot open the test control channel" << std::endl;
      return 1;
    }
  }
#endif
  // A polite stop (session logout, kill) runs the exit sequence, so the journal gets flushed.
  auto on_signal = [](gpointer data) -> gboolean {
    static_cast<App*>(data)->exit(0);
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, on_signal, &app);
  g_unix_signal_add(SIGINT, on_signal, &app);
  int rc = app.run();
  update_worker.reset();
  ps->panel.reset();
  ps->view.reset();
  if (updater) {
    std::lock_guard lock(updater->slot->mu);
    updater->slot->app = nullptr;
  }
  g_app_handle.store(nullptr);
  notetaker->set_event_sink(nullptr);
#ifdef KIV_TEST_CONTROL
  control.reset();
#endif
  return rc;
}

}  // namespace kiv::shell
