// kiv-standin on a free loopback port with a fresh data folder, stopped (TERM, then KILL) at the
// end of the scope. Route tests derive their request helpers from it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_util.h"

// Launches the server in the constructor and waits for its first output line, from which the port
// is read. The object ties the child and its data folder together: the destructor body ends the
// process first, and only then does the data_ member remove the folder. Failures do not throw;
// they leave port() at 0.
extern char** environ;

namespace kiv::test {

class StandinProcess {
 public:
  explicit StandinProcess(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {KIV_BINARY_DIR "/tools/standin/kiv-standin", "--port", "0", "--data",
                                     data_.path().string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's write end closed, a server that dies early gives end of file here instead
    // of a 20-second wait.
    close(out[1]);
    // The program prints "listening on http://127.0.0.1:PORT" once it accepts connections.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      // Polling in slices of 200 ms lets the loop look at the deadline even when nothing is
      // printed.
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    auto colon = line.rfind(':');
    if (line.rfind("listening on http://127.0.0.1:", 0) == 0 && colon != std::string::npos)
      port_ = std::atoi(line.c_str() + colon + 1);
  }
  ~StandinProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // 50 rounds of 100 ms give the server about 5 s to end by itself.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  int port() const { return port_; }
  // Signal 0 also succeeds for a child that has exited but is not yet reaped, so waitpid decides:
  // 0 means it still runs.
  bool alive() const { return pid_ > 0 && kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::filesystem::path& data() const { return data_.path(); }

 protected:
  TempDir data_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kiv::test
