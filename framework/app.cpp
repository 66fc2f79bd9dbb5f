/*
 * Joins a backend, the services, the state registry and the command table into one application.
 * build starts the services and then runs set-up, and run hands control to the backend's loop. A
 * page call enters through invoke, runs on the spot or on a worker pool, and an asynchronous
 * answer comes back to the UI thread through post. Events leave for the windows by the same road.
 * Teardown depends on order: services stop while the pools and the backend still exist.
 */
#include "framework/app.h"

#include "framework/worker_pool.h"

namespace kiv::framework {

App::App(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  // Enough workers that a note-taker "stop" waiting its full bound leaves room for other calls.
  workers_ = std::make_unique<WorkerPool>(4, "kiv-worker");
  backend_->attach(*this);
}

App::~App() {
  // Services first: they end their own work in flight (a hanging HTTP transfer among it), so that
  // joining the workers afterwards does not wait on it.
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->stop(*this);
  // Both kinds of pool go here rather than with the members, because a job that is just finishing
  // still calls post, which needs backend_.
  workers_.reset();
  queues_.clear();
}

// The first call for a name fixes its thread count. A queue that needs other than the two threads
// command asks for must be added before the first command that names it.
void App::add_queue(const std::string& name, unsigned threads) {
  if (!queues_.count(name)) queues_[name] = std::make_unique<WorkerPool>(threads, name);
}

void App::add_service(std::shared_ptr<Service> service) { services_.push_back(std::move(service)); }

void App::command(const std::string& name, CommandKind kind, CommandFn fn, std::string queue) {
  if (!queue.empty()) add_queue(queue, 2);
  commands_[name] = Command{kind, std::move(fn), std::move(queue)};
}

std::string App::state_not_managed_message(const std::string& param, const std::string& command) {
  return "`" + command + "` cannot run yet: its `" + param + "` is not set up";
}

void App::build() {
  for (auto& s : services_) s->start(*this);
  if (setup_) setup_(*this);
}

int App::run() { return backend_->run(); }

void App::exit(int code) {
  // The hook runs once however often exit is called, but the backend gets the code of each call.
  handle_run_event(RunEventKind::exit_requested);
  backend_->quit(code);
}

void App::request_quit() {
  if (quit_requested_ && !quit_requested_(*this)) return;
  exit(0);
}

void App::invoke(const std::string& window, const std::string& command, const Json& args, Reply reply) {
  auto it = commands_.find(command);
  if (it == commands_.end()) {
    reply(false, Json("no command is called " + command));
    return;
  }
  auto inv = std::make_shared<Invocation>(Invocation{*this, command, args.is_object() ? args : Json::object(), window});
  // The handler is copied, so a queued job does not lean on its entry in commands_.
  auto run = [fn = it->second.fn, inv]() -> std::pair<bool, Json> {
    try {
      return {true, fn(*inv)};
    } catch (const CommandError& e) {
      return {false, Json(e.what())};
    } catch (const std::exception& e) {
      return {false, Json(std::string(e.what()))};
    }
  };
  if (it->second.kind == CommandKind::sync) {
    auto [ok, value] = run();
    reply(ok, value);
    return;
  }
  WorkerPool& pool = it->second.queue.empty() ? *workers_ : *queues_.at(it->second.queue);
  pool.submit([this, run, reply] {
    auto result = std::make_shared<std::pair<bool, Json>>(run());
    post([reply, result] { reply(result->first, result->second); });
  });
}

void App::emit(const std::string& event, const Json& payload) {
  // Window scripts run on the UI thread; emitting from a worker is marshalled there.
  std::string e = Json(event).dump();
  // Invalid UTF-8 is replaced instead of making dump throw.
  std::string p = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  post([this, e, p] {
    for (Window* w : backend_->windows()) w->deliver_event(e, p);
  });
}

Window& App::create_window(const WindowOptions& options) { return backend_->create_window(options); }
Window* App::window(const std::string& label) { return backend_->window(label); }
std::vector<Window*> App::windows() { return backend_->windows(); }
void App::post(std::function<void()> fn) { backend_->post(std::move(fn)); }

void App::handle_window_event(WindowEvent& ev) {
  if (window_event_) window_event_(*this, ev);
}

void App::handle_run_event(RunEventKind kind) {
  if (kind == RunEventKind::exit_requested) {
    if (exit_requested_) return;
    exit_requested_ = true;
  }
  if (run_event_) run_event_(*this, kind);
}

}  // namespace kiv::framework
