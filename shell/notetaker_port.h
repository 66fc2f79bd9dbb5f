// What the shell needs of the note-taker: one request entry point, the event sink and "is a session
// running". The real engine sits behind it; a scripted stand-in serves the end-to-end tests.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::shell {

class NoteTakerPort {
 public:
  using Sink = std::function<void(const nlohmann::json&)>;
  virtual ~NoteTakerPort() = default;
  // Blocks (up to 22 s for "stop"): never call it on the UI thread, except at exit.
  virtual nlohmann::json handle(const nlohmann::json& request) = 0;
  virtual void set_event_sink(Sink sink) = 0;
  virtual bool running() = 0;
};

// The process-wide note-taker engine.
std::shared_ptr<NoteTakerPort> engine_port();
// Tests only: an engine of its own with the given capture ("file:THEM.wav,YOU.wav"; empty: the
// sound server) and model catalogue file (empty: the compiled-in one).
std::shared_ptr<NoteTakerPort> test_engine_port(const std::string& capture, const std::string& catalog_file);

// A stand-in for tests: "start" and "stop" flip `running` and emit a "state" event, every request is
// recorded, anything else is an unknown op.
class ScriptedNoteTaker : public NoteTakerPort {
 public:
  nlohmann::json handle(const nlohmann::json& request) override;
  void set_event_sink(Sink sink) override;
  bool running() override { return running_; }
  std::vector<nlohmann::json> requests();

 private:
  void emit(const nlohmann::json& ev);
  std::mutex mu_;
  Sink sink_;
  std::atomic<bool> running_{false};
  std::vector<nlohmann::json> requests_;
};

}  // namespace kiv::shell
