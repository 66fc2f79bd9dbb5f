// Single instance without a session bus: the first process holds an flock on
// DIR/<id>.lock and listens on DIR/<id>.sock; a later process sends its arguments and working
// directory there, waits for the acknowledgement and exits. The kernel frees a crashed holder's lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"

namespace kiv::framework {

struct SecondLaunch {
  std::vector<std::string> args;  // argv, program path first
  std::string cwd;
};

class SingleInstance : public Service {
 public:
  using Callback = std::function<void(App&, const SecondLaunch&)>;
  // dir: where the lock and socket live (the user's runtime directory).
  SingleInstance(std::string app_id, std::filesystem::path dir, Callback on_second);
  ~SingleInstance() override;
  std::string name() const override { return "single-instance"; }

  // Takes the lock. False: another instance runs; forward() then hands it this launch.
  bool acquire();
  // Sends a launch to the running instance; true when it acknowledged.
  bool forward(const SecondLaunch& launch, int timeout_ms = 5000);
  void start(App& app) override;  // starts listening
  void stop(App& app) override;

  static std::filesystem::path default_dir();
  // Wire format: one JSON line {"args": [...], "cwd": "..."}.
  static std::string encode(const SecondLaunch& l);
  static std::optional<SecondLaunch> decode(const std::string& line);

 private:
  void listen_loop(App* app);
  std::string id_;
  std::filesystem::path dir_;
  Callback on_second_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace kiv::framework
