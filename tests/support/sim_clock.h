// Simulated time for engine sessions in tests and benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "notetaker/engine.h"

namespace kiv::test {

using notetaker::EngineClock;
using notetaker::EngineMessage;
using notetaker::Inbox;
using TimePoint = EngineClock::time_point;
using namespace std::chrono_literals;

// Simulated time: the engine receives scheduled messages when their time comes; when nothing is
// due, time jumps to the engine's deadline.
class SimClock : public EngineClock {
 public:
  explicit SimClock(TimePoint t0) : t0_(t0), now_(t0) {}
  TimePoint now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::chrono::milliseconds elapsed() {
    std::lock_guard lock(mu_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - t0_);
  }
  void at(std::chrono::milliseconds when, EngineMessage m) {
    std::lock_guard lock(mu_);
    schedule_.emplace(t0_ + when, std::move(m));
  }
  // Called before simulated time moves on (for example: let recognition catch up).
  std::function<void(std::chrono::milliseconds now)> before_advance;

  std::optional<EngineMessage> receive_until(Inbox& inbox, TimePoint deadline) override {
    if (auto m = inbox.try_receive()) return m;
    if (before_advance) before_advance(elapsed());
    if (auto m = inbox.try_receive()) return m;
    std::unique_lock lock(mu_);
    if (schedule_.empty()) {
      // Nothing left to play: wait a little for real so a stray loop cannot spin.
      lock.unlock();
      auto m = inbox.receive_until(std::chrono::steady_clock::now() + 5ms);
      if (m) return m;
      lock.lock();
    }
    auto first = schedule_.begin();
    if (first != schedule_.end() && first->first <= deadline) {
      now_ = std::max(now_, first->first);
      EngineMessage m = std::move(first->second);
      schedule_.erase(first);
      return m;
    }
    now_ = std::max(now_, deadline);
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  TimePoint t0_, now_;
  std::multimap<TimePoint, EngineMessage> schedule_;
};


}  // namespace kiv::test
