// The event sink: the one way note-taker events leave the engine. Installed once by the shell (or
// the command-line tool); events emitted before that are dropped.
#pragma once

#include <functional>
#include <mutex>

#include "notetaker/json.h"

namespace kiv::notetaker {

using EventSink = std::function<void(const Json&)>;

class EventHub {
 public:
  void set_sink(EventSink sink) {
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
  }
  // The sink runs under the lock, so events from different threads never interleave.
  void emit(const Json& event) {
    std::lock_guard lock(mu_);
    if (sink_) sink_(event);
  }

 private:
  std::mutex mu_;
  EventSink sink_;
};

}  // namespace kiv::notetaker
