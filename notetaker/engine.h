// The engine thread `kiv-engine`: one run is one note-taker session.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <chrono>
#include <functional>
#include <optional>

#include "notetaker/channel.h"
#include "notetaker/events.h"
#include "notetaker/types.h"

namespace kiv::notetaker {

class Journal;
class ModelStore;
class Platform;
struct ModelEntry;

// Audio from a capture thread: 16 kHz mono float, at least one sample.
struct SamplesMsg {
  Side side;
  std::uint64_t generation;
  std::vector<float> samples;
};
// A running capture failed and its thread is ending.
struct LostMsg {
  Side side;
  std::uint64_t generation;
  std::string error;
};
struct PauseMsg {
  bool pause;
};
struct StopMsg {
  OneShot<std::vector<TranscriptLine>>::Sender reply;
};
struct FlushMsg {
  OneShot<bool>::Sender reply;
};
using EngineMessage = std::variant<SamplesMsg, LostMsg, PauseMsg, StopMsg, FlushMsg>;
using Inbox = Channel<EngineMessage>;

// The cells a session shares between the facade and its engine thread.
struct SessionCells {
  std::atomic<bool> stop{false};
  std::atomic<bool> listening{false};
  std::mutex source_mu;
  std::string source = "none";

  void set_source(std::string s) {
    std::lock_guard lock(source_mu);
    source = std::move(s);
  }
  std::string get_source() {
    std::lock_guard lock(source_mu);
    return source;
  }
};

class Recognizer;
struct RecognitionShared;
struct CaptureStart;

// Time as the engine sees it. The real clock waits on the inbox; a test clock can run a session
// in simulated time.
class EngineClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~EngineClock() = default;
  virtual time_point now() = 0;
  // The next message, or nothing once `deadline` has come (or the inbox is closed and empty).
  virtual std::optional<EngineMessage> receive_until(Inbox& inbox, time_point deadline) = 0;
};

// Seams for tests and tools; the defaults are the real pieces.
struct EngineHooks {
  std::shared_ptr<EngineClock> clock;
  // Loads a model file as a recogniser; returns null with `error` set on failure.
  std::function<std::unique_ptr<Recognizer>(const std::filesystem::path& model, unsigned threads,
                                            const std::atomic<bool>* abort, std::string* error)>
      load_recognizer;
  // Starts a side's capture with a generation, posting into the session's inbox.
  std::function<CaptureStart(Side side, std::uint64_t generation, std::shared_ptr<Inbox> inbox)>
      start_capture;
  // Told once the recogniser thread runs, with what the engine shares with it.
  std::function<void(const RecognitionShared&)> on_recognition_started;
};

// Everything the engine thread is handed when a session starts.
struct EngineContext {
  std::shared_ptr<Inbox> inbox;
  std::shared_ptr<SessionCells> cells;
  EventHub* events = nullptr;
  ModelStore* models = nullptr;
  const ModelEntry* model = nullptr;
  bool chunks = false;
  // Remove the PC's sound from the microphone side (off for a headset, where there is no echo).
  bool echo_cancel = true;
  Journal* journal = nullptr;
  Platform* platform = nullptr;
  std::string capture;  // "pulse", "silence" or "file:THEM.wav,YOU.wav"
  std::shared_ptr<EngineHooks> hooks;  // optional
};

// The body of `kiv-engine`.
void run_engine(EngineContext ctx);

}  // namespace kiv::notetaker
