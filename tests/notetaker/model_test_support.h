// Shared by the model store tests: a temporary directory, the real kiv-standin on loopback, a
// child process with pipes, a fake clock and an event recorder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "notetaker/events.h"
#include "notetaker/json.h"
#include "notetaker/model.h"

namespace kiv::notetaker::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kiv-model-test.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Random bytes of the given size; returns their SHA-256.
inline std::string write_random_file(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
  return sha256_of_file(path);
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline fs::path binary(const std::string& rel) { return fs::path(KIV_BINARY_DIR) / rel; }

// A child process; stdin and stdout are pipes when asked for. Killed (SIGKILL) when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, bool pipe_stdin) {
    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe_stdin && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (pipe_stdin) dup2(in[0], 0);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    if (pipe_stdin) {
      close(in[0]);
      in_ = in[1];
    }
  }
  ~Child() {
    kill_now();
    if (out_ >= 0) close(out_);
    close_stdin();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write to child failed");
  }
  void close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // One line of standard output, or nothing once `limit` has passed or the output has ended.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // The exit status once the child has ended within `limit`; -1 otherwise.
  int wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  std::string buffer_;
};

// The real stand-in server on 127.0.0.1, serving DATA/models.
class Standin {
 public:
  Standin(const fs::path& data, const std::map<std::string, std::string>& settings, int port = 0)
      : data_(data) {
    std::vector<std::string> argv{binary("tools/standin/kiv-standin").string(), "--port",
                                  std::to_string(port), "--data", data.string()};
    for (auto& [k, v] : settings) {
      argv.push_back("--set");
      argv.push_back(k + "=" + v);
    }
    child_ = std::make_unique<Child>(argv, false);
    auto line = child_->read_line(10s);
    const std::string prefix = "listening on ";
    if (!line || line->rfind(prefix, 0) != 0) throw std::runtime_error("kiv-standin did not start");
    url_ = line->substr(prefix.size());
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
  }
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  std::string model_url(const std::string& file) const { return url_ + "/models/" + file; }
  void kill_now() { child_->kill_now(); }

  // Model requests the server has seen so far (across restarts on the same data directory).
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream in(data_ / "model_requests.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }

 private:
  fs::path data_;
  std::unique_ptr<Child> child_;
  std::string url_;
  int port_ = 0;
};

// Time that moves only when the store waits: every wait is recorded and returns at once.
struct FakeClock {
  std::mutex mu;
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
  std::vector<long long> sleeps_ms;
  // Runs on each wait, with the number of waits so far (1 for the first).
  std::function<void(std::size_t)> on_sleep;

  ModelClock clock() {
    ModelClock c;
    c.now = [this] {
      std::lock_guard lock(mu);
      return t;
    };
    c.sleep = [this](std::chrono::milliseconds d, const std::atomic<bool>*) {
      std::size_t n;
      {
        std::lock_guard lock(mu);
        t += d;
        sleeps_ms.push_back(d.count());
        n = sleeps_ms.size();
      }
      if (on_sleep) on_sleep(n);
      std::this_thread::sleep_for(1ms);  // lets other threads move on
    };
    return c;
  }
  std::vector<long long> sleeps() {
    std::lock_guard lock(mu);
    return sleeps_ms;
  }
};

// Collects every event; `on_event` (optional) runs for each one.
struct Recorder {
  EventHub hub;
  std::mutex mu;
  std::vector<Json> events;
  std::function<void(const Json&)> on_event;

  Recorder() {
    hub.set_sink([this](const Json& e) {
      {
        std::lock_guard lock(mu);
        events.push_back(e);
      }
      if (on_event) on_event(e);
    });
  }
  std::vector<Json> all() {
    std::lock_guard lock(mu);
    return events;
  }
  // The "state" of each event, in order ("downloading", "verifying", ...).
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& e : all()) out.push_back(e.value("state", ""));
    return out;
  }
};

}  // namespace kiv::notetaker::testing
