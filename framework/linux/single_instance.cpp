/*
 * Makes one process the holder through a file lock, and carries later launches to it over a Unix
 * socket. acquire() takes the lock and binds the socket, start() runs a thread that accepts
 * launches, and the destructor ends that thread. A process that fails to acquire calls forward(),
 * which sends one JSON line and waits for the reply. Decoded launches go to the callback through
 * the app's queue, not directly from the listening thread.
 */
#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib.h>

#include <chrono>
#include <cstring>

#include "framework/platform.h"

namespace kiv::framework {

SingleInstance::SingleInstance(std::string app_id, std::filesystem::path dir, Callback on_second)
    : id_(std::move(app_id)), dir_(std::move(dir)), on_second_(std::move(on_second)) {}

SingleInstance::~SingleInstance() {
  // The byte makes accept_from_this_user return -1, which ends the loop. The join comes before the
  // closes below because the thread still uses those descriptors.
  if (thread_.joinable()) {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
  // A process that was refused the lock has -1 here and so leaves the holder's socket alone. The
  // socket file goes before the lock is released; the other way round, a successor's new socket
  // could be deleted.
  if (lock_fd_ >= 0) {
    std::error_code ec;
    std::filesystem::remove(dir_ / (id_ + ".sock"), ec);
    close(lock_fd_);
  }
}

std::filesystem::path SingleInstance::default_dir() { return g_get_user_runtime_dir(); }

std::string SingleInstance::encode(const SecondLaunch& l) {
  // Bytes that are not UTF-8 are replaced instead of making dump throw. Line breaks inside strings
  // are escaped, so the final one alone marks the end of the message.
  return Json{{"args", l.args}, {"cwd", l.cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<SecondLaunch> SingleInstance::decode(const std::string& line) {
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto a = j.find("args");
  auto c = j.find("cwd");
  if (a == j.end() || !a->is_array() || c == j.end() || !c->is_string()) return std::nullopt;
  SecondLaunch l;
  for (auto& v : *a) {
    // One entry that is not text rejects the whole launch.
    if (!v.is_string()) return std::nullopt;
    l.args.push_back(v.get<std::string>());
  }
  l.cwd = c->get<std::string>();
  return l;
}

static bool fill_addr(sockaddr_un& addr, const std::filesystem::path& p) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string s = p.string();
  // The path needs room for its final NUL: with the 108 bytes Linux gives sun_path, 107 characters
  // fit and 108 are refused.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool SingleInstance::acquire() {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  auto lock_path = dir_ / (id_ + ".lock");
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return true;  // nowhere to lock: run on our own rather than not at all
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd_);
    lock_fd_ = -1;
    return false;
  }
  // We hold the lock, so any socket left there belongs to a crashed holder.
  auto sock_path = dir_ / (id_ + ".sock");
  std::filesystem::remove(sock_path, ec);
  sockaddr_un addr;
  // From here on the lock is held, so a socket failure still returns true; this process runs as
  // the holder but does not listen.
  if (!fill_addr(addr, sock_path)) return true;
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return true;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 8) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
  return true;
}

bool SingleInstance::forward(const SecondLaunch& launch, int timeout_ms) {
  sockaddr_un addr;
  if (!fill_addr(addr, dir_ / (id_ + ".sock"))) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string msg = encode(launch);
  // The holder may still be starting and not yet listening: retry until the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      size_t off = 0;
      while (off < msg.size()) {
        ssize_t n = write(fd, msg.data() + off, msg.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      pollfd p{fd, POLLIN, 0};
      // May be negative by now; the clamp to 1 below matters because poll takes a negative timeout
      // as waiting forever.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      char ack[4] = {0};
      // Success needs the full message sent and a reply starting with the 'o' of "ok". Once
      // connected, a failure is returned and not retried.
      bool ok = off == msg.size() && poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) == 1 &&
                read(fd, ack, sizeof ack) > 0 && ack[0] == 'o';
      close(fd);
      return ok;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void SingleInstance::start(App& app) {
  // Does nothing without a listening socket, or when the thread already runs.
  if (listen_fd_ < 0 || thread_.joinable()) return;
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this, a = &app] { listen_loop(a); });
}

// The thread is ended by the destructor, not here.
void SingleInstance::stop(App&) {}

void SingleInstance::listen_loop(App* app) {
  for (;;) {
    // Only this user's processes may hand us launches.
    int fd = accept_from_this_user(listen_fd_, wake_[0]);
    if (fd < 0) return;
    std::string line;
    char buf[4096];
    // Two seconds for the whole message, not per read, since connections are served one at a time
    // and a slow sender would hold up the rest.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (line.find('\n') == std::string::npos && line.size() < (1u << 20)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    // Without a line break find gives npos, and substr then takes all the text received.
    auto launch = decode(line.substr(0, line.find('\n')));
    // Sent before the callback runs: it confirms that the launch was understood, not that it was
    // handled.
    if (launch) (void)!write(fd, "ok\n", 3);
    close(fd);
    if (launch && on_second_) app->post([this, app, l = *launch] { on_second_(*app, l); });
  }
}

}  // namespace kiv::framework
