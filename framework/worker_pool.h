// A small fixed pool of threads for asynchronous commands; jobs may block for long.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::framework {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads, std::string name = "kiv-worker");
  ~WorkerPool();  // lets running jobs finish, drops queued ones
  void submit(std::function<void()> job);

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kiv::framework
