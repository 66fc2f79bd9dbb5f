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

// Everything the engine thread is handed when a session starts.
struct EngineContext {
  std::shared_ptr<Inbox> inbox;
  std::shared_ptr<SessionCells> cells;
  EventHub* events = nullptr;
  ModelStore* models = nullptr;
  const ModelEntry* model = nullptr;
  bool chunks = false;
  Journal* journal = nullptr;
  Platform* platform = nullptr;
  std::string capture;  // "pulse", "silence" or "file:THEM.wav,YOU.wav"
};

// The body of `kiv-engine`.
void run_engine(EngineContext ctx);

}  // namespace kiv::notetaker
