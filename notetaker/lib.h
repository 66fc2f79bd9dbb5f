// The note-taker facade: one request handler taking a JSON object and returning a JSON object.
// Everything the engine tells the page later leaves through the event sink.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notetaker/capture.h"
#include "notetaker/events.h"
#include "notetaker/json.h"
#include "notetaker/model.h"
#include "notetaker/platform/platform.h"

namespace kiv::notetaker {

class Journal;
struct EngineHooks;

struct NoteTakerOptions {
  // Data directory; when unset it is resolved from the environment (data_dir.h).
  std::optional<std::filesystem::path> home;
  // Platform layer; when unset the native one.
  std::shared_ptr<Platform> platform;
  // Model catalogue; when unset the compiled-in one.
  std::optional<std::vector<ModelEntry>> catalog;
  // Capture backends: "pulse" ("wasapi" on Windows), "silence" or "file:THEM.wav,YOU.wav".
  std::string capture = capture::device_name();
  // Bounds of "stop" and "flush" waits.
  std::chrono::milliseconds stop_wait{22000};
  std::chrono::milliseconds flush_wait{6000};
  // Seams of the engine thread for tests and tools (engine.h); null means the real pieces.
  std::shared_ptr<EngineHooks> engine_hooks;
};

class NoteTakerEngine {
 public:
  // The process-wide engine, created with default options on first use, never destroyed.
  static NoteTakerEngine& instance();

  explicit NoteTakerEngine(NoteTakerOptions options = {});
  ~NoteTakerEngine();
  NoteTakerEngine(const NoteTakerEngine&) = delete;
  NoteTakerEngine& operator=(const NoteTakerEngine&) = delete;

  // Answers one request. Never throws; every reply is an object with a boolean "ok".
  Json handle(const Json& request);
  // Installs the event sink; events emitted before are dropped.
  void set_event_sink(EventSink sink);
  // Whether a session's engine thread is alive ("running").
  bool running();

  EventHub& events();
  Journal& journal();
  ModelStore& models();
  Platform& platform();
  const NoteTakerOptions& options() const;
  std::filesystem::path data_dir() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::notetaker
