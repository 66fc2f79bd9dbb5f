// A backend without a display: windows record what is done to them, posted work runs when the test
// drains the queue. Lets the framework's and the shell's logic run without GTK.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/app.h"

namespace kiv::testing {

// Stands in for the GTK backend: windows note what is done to them and the event loop is a queue
// that the test empties itself. Work may be posted from any thread, but it runs on the thread that
// calls drain_until or drain. The helper call() joins the two halves by invoking a command and
// draining until its reply has come.
class FakeWindow : public framework::Window {
 public:
  // current_url copies from the member options, because o has been moved from by then. This relies
  // on options being declared before current_url.
  explicit FakeWindow(framework::WindowOptions o) : options(std::move(o)), current_url(options.url) {
    geometry_.width = options.width;
    geometry_.height = options.height;
    geometry_.visible = options.visible;
  }
  const std::string& label() const override { return options.label; }
  void show() override { geometry_.visible = true; calls.push_back("show"); }
  void hide() override { geometry_.visible = false; calls.push_back("hide"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void set_focus() override { calls.push_back("focus"); }
  void close() override { calls.push_back("close"); }
  // Closing and destroying are merely recorded: the window stays in the backend's map and its
  // visibility does not change.
  void destroy() override { calls.push_back("destroy"); }
  bool is_visible() const override { return geometry_.visible; }
  void load_url(const std::string& url) override { current_url = url; }
  std::string url() const override { return current_url; }
  void eval(const std::string& script) override { scripts.push_back(script); }
  // Answers at once with success and "null", before call_js returns, and does not look at the
  // script.
  void call_js(const std::string&, std::function<void(bool, const std::string&)> done) override { done(true, "null"); }
  Geometry geometry() const override { return geometry_; }
  void apply_geometry(const Geometry& g) override { geometry_ = g; calls.push_back("apply_geometry"); }
  int scale_factor() const override { return scale; }
  void set_menu(const std::vector<framework::MenuItem>& m, framework::MenuHandler h) override {
    menu = m;
    menu_handler = std::move(h);
  }
  std::vector<std::string> menu_labels() const override { return {}; }
  std::vector<framework::MenuItem> menu;
  framework::MenuHandler menu_handler;

  framework::WindowOptions options;
  std::string current_url;
  std::vector<std::string> calls, scripts;
  Geometry geometry_;
  int scale = 1;
};

class FakeBackend : public framework::Backend {
 public:
  void attach(framework::App&) override {}
  framework::Window& create_window(const framework::WindowOptions& o) override {
    auto w = std::make_unique<FakeWindow>(o);
    auto& ref = *w;
    // Reusing a label destroys the earlier window, so pointers to it become invalid.
    windows_[o.label] = std::move(w);
    return ref;
  }
  framework::Window* window(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<framework::Window*> windows() override {
    std::vector<framework::Window*> out;
    for (auto& [k, w] : windows_) out.push_back(w.get());
    return out;
  }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    // Notifying after the lock is released lets the woken thread take the mutex straight away.
    cv_.notify_all();
  }
  int run() override { return 0; }
  void quit(int code) override { quit_code = code; }

  // Runs posted work until `done` holds or the time is up; returns whether `done` held.
  bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock lock(mu_);
        if (queue_.empty()) {
          // The condition is tested only on an empty queue, so all queued work runs first. It is
          // called with mu_ held and must not post, as that would lock the same mutex again.
          if (done()) return true;
          if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty()) return done();
          continue;
        }
        // Taking the whole batch out lets the functions run without the lock, so they may post
        // more work themselves.
        batch.swap(queue_);
      }
      for (auto& f : batch) f();
    }
  }
  // Never waits: with an always true condition it returns at the first empty queue, after running
  // work that other work had posted.
  void drain() { drain_until([] { return true; }, std::chrono::milliseconds(0)); }
  FakeWindow* fake(const std::string& label) { return static_cast<FakeWindow*>(window(label)); }

  int quit_code = -1;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

// Calls a command and waits for its reply.
struct CallResult {
  bool ok = false;
  framework::Json value;
};
inline CallResult call(framework::App& app, FakeBackend& backend, const std::string& command,
                       const framework::Json& args = framework::Json::object()) {
  // Shared with the reply callback, which can outlive this function if the wait times out.
  auto result = std::make_shared<std::optional<CallResult>>();
  app.invoke("main", command, args, [result](bool ok, const framework::Json& v) { *result = CallResult{ok, v}; });
  backend.drain_until([&] { return result->has_value(); });
  return result->value_or(CallResult{false, "no reply"});
}

}  // namespace kiv::testing
