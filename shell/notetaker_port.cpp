/*
 * Connects the shell's note-taker interface to an engine or to a scripted replacement. EnginePort
 * forwards to the shared process-wide engine, OwnEnginePort to one it owns and builds from test
 * options, and ScriptedNoteTaker answers from a few fixed rules. In the scripted one, mu_ guards
 * the sink and the recorded requests, while the running flag is atomic and read without the lock.
 */
#include "shell/notetaker_port.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "notetaker/lib.h"

namespace kiv::shell {

namespace {
class EnginePort : public NoteTakerPort {
 public:
  nlohmann::json handle(const nlohmann::json& request) override {
    return notetaker::NoteTakerEngine::instance().handle(request);
  }
  void set_event_sink(Sink sink) override { notetaker::NoteTakerEngine::instance().set_event_sink(std::move(sink)); }
  bool running() override { return notetaker::NoteTakerEngine::instance().running(); }
};

// The engine lives exactly as long as this port, so its state is not shared with the process-wide
// one.
class OwnEnginePort : public NoteTakerPort {
 public:
  explicit OwnEnginePort(notetaker::NoteTakerOptions options) : engine_(std::move(options)) {}
  nlohmann::json handle(const nlohmann::json& request) override { return engine_.handle(request); }
  void set_event_sink(Sink sink) override { engine_.set_event_sink(std::move(sink)); }
  bool running() override { return engine_.running(); }

 private:
  notetaker::NoteTakerEngine engine_;
};
}  // namespace

std::shared_ptr<NoteTakerPort> engine_port() { return std::make_shared<EnginePort>(); }

std::shared_ptr<NoteTakerPort> test_engine_port(const std::string& capture, const std::string& catalog_file) {
  notetaker::NoteTakerOptions options;
  if (!capture.empty()) options.capture = capture;
  if (!catalog_file.empty()) {
    std::ifstream in(catalog_file);
    std::stringstream ss;
    ss << in.rdbuf();
    auto rows = nlohmann::json::parse(ss.str(), nullptr, false);
    try {
      // A file that cannot be read gives empty text, which is discarded as invalid JSON without a
      // message. In that case, and when the conversion throws, the catalogue option keeps its
      // default and the engine is still created.
      if (!rows.is_discarded()) options.catalog = notetaker::catalog_from_json(rows);
    } catch (const std::exception& e) {
      std::cerr << "kiv-desk: bad test catalogue " << catalog_file << ": " << e.what() << std::endl;
    }
  }
  return std::make_shared<OwnEnginePort>(std::move(options));
}

nlohmann::json ScriptedNoteTaker::handle(const nlohmann::json& request) {
  {
    // The lock ends with this block because emit locks the same non-recursive mutex again.
    std::lock_guard lock(mu_);
    requests_.push_back(request);
  }
  std::string op = request.is_object() && request.contains("op") && request["op"].is_string() ? request["op"].get<std::string>() : "";
  // Tests read the order of requests from here, also after the program has ended.
  std::cerr << "scripted-notetaker: " << op << std::endl;
  if (op == "start") {
    // The flag changes before the event goes out, so a sink that asks running() sees the new
    // state.
    running_ = true;
    emit({{"type", "state"}, {"state", "listening"}, {"source", "scripted"}});
    return {{"ok", true}};
  }
  if (op == "stop") {
    running_ = false;
    emit({{"type", "state"}, {"state", "stopped"}});
    return {{"ok", true}, {"lines", nlohmann::json::array()}};
  }
  if (op == "flush" || op == "running") return {{"ok", true}, {"running", running_.load()}};
  return {{"ok", false}, {"reason", "unknown op " + op}};
}

void ScriptedNoteTaker::set_event_sink(Sink sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

std::vector<nlohmann::json> ScriptedNoteTaker::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedNoteTaker::emit(const nlohmann::json& ev) {
  Sink s;
  {
    std::lock_guard lock(mu_);
    // The sink is copied under the lock and called outside it, so it may call back into this
    // object without a deadlock. A sink replaced at that moment can still receive this one event.
    s = sink_;
  }
  if (s) s(ev);
}

}  // namespace kiv::shell
