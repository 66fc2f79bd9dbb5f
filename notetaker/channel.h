// The channels the note-taker's threads talk through: an unbounded multi-producer queue with
// bounded waits, and one-shot reply channels.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace kiv::notetaker {

template <class T>
class Channel {
 public:
  // False when the channel is closed (the receiver is gone).
  bool send(T item) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }
  // Waits until an item arrives, the channel closes or the deadline passes.
  template <class Clock, class Duration>
  std::optional<T> receive_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_; });
    return pop_locked();
  }
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    return pop_locked();
  }
  std::optional<T> try_receive() {
    std::lock_guard lock(mu_);
    return pop_locked();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
// GCC 12 reports moving a std::variant out of the deque as a use of uninitialised memory (a known
// false positive once the move is inlined).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::in_place, std::move(items_.front()));
    items_.pop_front();
    return item;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

// One answer, sent at most once. A sender dropped without answering reads as "no answer".
template <class T>
class OneShot {
 public:
  OneShot() : promise_(std::make_shared<std::promise<T>>()), future_(promise_->get_future()) {}

  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<std::promise<T>> p) : promise_(std::move(p)) {}
    void send(T value) {
      if (!promise_) return;
      try {
        promise_->set_value(std::move(value));
      } catch (const std::future_error&) {
      }
      promise_.reset();
    }
    explicit operator bool() const { return promise_ != nullptr; }

   private:
    std::shared_ptr<std::promise<T>> promise_;
  };

  Sender sender() {
    auto p = std::move(promise_);
    return Sender(std::move(p));
  }
  // The answer, or nothing when the wait ran out or the sender was dropped.
  std::optional<T> wait_for(std::chrono::milliseconds timeout) {
    if (future_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    try {
      return future_.get();
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  }

 private:
  std::shared_ptr<std::promise<T>> promise_;
  std::future<T> future_;
};

}  // namespace kiv::notetaker
