// The application object of our web-view framework: services in registration order, a typed state
// registry, the command handler (synchronous commands on the UI thread, asynchronous ones on a
// worker pool), events broadcast to every window, and the set-up / window / exit hooks.
// Platform-neutral: a Backend (framework/gtk/) supplies windows and the event loop.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/window.h"

namespace kiv::framework {

using Json = nlohmann::json;

class App;
class Backend;
class WorkerPool;

// A failed command: its text rejects the page's promise.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Invocation {
  App& app;
  std::string command;
  Json args;  // always an object
  std::string window;  // label of the calling window
};

enum class CommandKind { sync, async };
using CommandFn = std::function<Json(Invocation&)>;

// A service: registered in order, started once the application is built (before set-up).
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string name() const = 0;
  virtual void start(App& app) {}
  virtual void stop(App& app) {}
};

enum class WindowEventKind { close_requested, destroyed };
struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  bool prevent_close = false;  // set by the handler to cancel a close request
};

enum class RunEventKind { exit_requested, exit };
using SetupFn = std::function<void(App&)>;  // throws to fail the build
using WindowEventFn = std::function<void(App&, WindowEvent&)>;
using RunEventFn = std::function<void(App&, RunEventKind)>;

class App {
 public:
  explicit App(std::unique_ptr<Backend> backend);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- building ---
  void add_service(std::shared_ptr<Service> service);
  // An asynchronous command runs on the shared workers, or on the named queue of its own (see
  // add_queue), so that slow calls of one kind never hold up another.
  void command(const std::string& name, CommandKind kind, CommandFn fn, std::string queue = {});
  void add_queue(const std::string& name, unsigned threads);
  void on_setup(SetupFn fn) { setup_ = std::move(fn); }
  void on_window_event(WindowEventFn fn) { window_event_ = std::move(fn); }
  void on_run_event(RunEventFn fn) { run_event_ = std::move(fn); }
  // The user's Quit (the menu): the hook may hold it (returning false) and exit later itself.
  void on_quit_requested(std::function<bool(App&)> fn) { quit_requested_ = std::move(fn); }

  // Builds the application: starts the services in their order and runs set-up.
  // Throws std::runtime_error on failure.
  void build();
  // Runs the event loop until exit; returns the exit code.
  int run();
  // Asks the event loop to end (runs the exit-requested and exit hooks).
  void exit(int code = 0);
  // The user asks to quit: exits unless the quit hook holds it.
  void request_quit();

  // --- state registry ---
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mu_);
    states_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> try_state() {
    std::lock_guard lock(state_mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }
  // The lookup a command does: a missing state fails the command naming the parameter and command.
  template <class T>
  T& state(const Invocation& inv, const std::string& param) {
    auto s = try_state<T>();
    if (!s) throw CommandError(state_not_managed_message(param, inv.command));
    return *s;
  }
  static std::string state_not_managed_message(const std::string& param, const std::string& command);

  template <class T>
  std::shared_ptr<T> service() {
    for (auto& s : services_)
      if (auto p = std::dynamic_pointer_cast<T>(s)) return p;
    return nullptr;
  }
  const std::vector<std::shared_ptr<Service>>& services() const { return services_; }

  // --- commands and events ---
  // Dispatches one page call. `reply` is called exactly once, on the UI thread, with either a value
  // or an error text. Call from the UI thread.
  using Reply = std::function<void(bool ok, const Json& value_or_error)>;
  void invoke(const std::string& window, const std::string& command, const Json& args, Reply reply);
  bool has_command(const std::string& name) const { return commands_.count(name) != 0; }
  // Broadcasts an event to every window. Safe from any thread.
  void emit(const std::string& event, const Json& payload);

  // --- windows ---
  Window& create_window(const WindowOptions& options);
  Window* window(const std::string& label);
  std::vector<Window*> windows();
  // Runs fn on the UI thread (soon, never inline). Safe from any thread. Work still waiting when
  // the app is destroyed never runs.
  void post(std::function<void()> fn);
  Backend& backend() { return *backend_; }

  // Called by the backend.
  void handle_window_event(WindowEvent& ev);
  void handle_run_event(RunEventKind kind);

 private:
  struct Command {
    CommandKind kind;
    CommandFn fn;
    std::string queue;
  };
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<WorkerPool> workers_;
  std::map<std::string, std::unique_ptr<WorkerPool>> queues_;
  std::vector<std::shared_ptr<Service>> services_;
  std::map<std::string, Command> commands_;
  std::mutex state_mu_;
  std::map<std::type_index, std::any> states_;
  SetupFn setup_;
  WindowEventFn window_event_;
  RunEventFn run_event_;
  std::function<bool(App&)> quit_requested_;
  bool exit_requested_ = false;
};

// What a backend offers: windows and the event loop.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void attach(App& app) = 0;
  virtual Window& create_window(const WindowOptions& options) = 0;
  virtual Window* window(const std::string& label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual void post(std::function<void()> fn) = 0;
  virtual int run() = 0;
  virtual void quit(int code) = 0;
};

}  // namespace kiv::framework
