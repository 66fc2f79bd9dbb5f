// Runs a program with the given standard input and collects its output and exit status; for tests
// that drive the real command-line tools.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

// Starts a child with its three standard streams on pipes, then runs one poll loop that both feeds
// the input and drains the two outputs. The loop ends when both outputs reach end of file or when
// the deadline passes. After that the child is reaped and its wait status turned into the result.
extern char** environ;

namespace kiv::test {

struct ProcessResult {
  // It also stays -1 when a pipe or the spawn fails, and when a signal ended the child.
  int exit_code = -1;  // -1 when killed for running too long
  std::string out, err;
};

inline ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
  int in[2], out[2], err[2];
  // dup2 clears close-on-exec on its copies, so the child keeps only 0, 1 and 2. If it also
  // inherited in[1], it would never see the end of its own input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends: while it still held out[1] or err[1], reading the other
  // end would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ProcessResult r;
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    r.err = "cannot start " + argv[0];
    return r;
  }
  // Writing to a child that has already exited must come back as an error, handled below, instead
  // of ending the test program.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (input.empty()) close(in[1]), in[1] = -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or an interrupted call lands here too; the next pass works out the remaining time
    // afresh.
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == input.size()) close(in[1]), in[1] = -1;
        continue;
      }
      char buf[4096];
      ssize_t n = read(p.fd, buf, sizeof buf);
      bool is_out = p.fd == out[0];
      if (n <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      (is_out ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace kiv::test
