#include "tools/standin/core/guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <nlohmann/json.hpp>

#include "tools/standin/core/json.h"

namespace kiv::standin {

namespace {

using Clock = std::chrono::steady_clock;

thread_local bool t_close_after = false;
thread_local std::uint64_t t_turn = 0;  // the admission turn of the connection this worker serves
thread_local std::size_t t_unread_body = 0;
// A refused body is dropped up to this much (the deadline bounds it too).
constexpr std::size_t kMaxDrainBytes = 64u << 20;

std::string address_of(const sockaddr_storage& a, int* port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    if (port) *port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in->sin6_addr, buf, sizeof buf);
    if (port) *port = ntohs(in->sin6_port);
  }
  return buf;
}

std::string peer_of(int sock, int* port = nullptr) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  return address_of(a, port);
}

// Sends a whole answer the guard gives itself (before or instead of the library's), ignoring
// failures: the connection is closed right after.
void send_refusal(int sock, int status, const char* reason, const char* code, const std::string& message) {
  const std::string body = dump_json({{"error", message}, {"code", code}});
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: application/json; charset=utf-8\r\nAccess-Control-Allow-Origin: *"
                     "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (status == 503) head += "Retry-After: 1\r\n";
  const std::string all = head + "\r\n" + body;
  size_t off = 0;
  while (off < all.size()) {
    pollfd p{sock, POLLOUT, 0};
    if (poll(&p, 1, 1000) <= 0) return;
    ssize_t n = send(sock, all.data() + off, all.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Waits for `events` on the socket for up to `ms`, in short slices so that a stopping server
// is noticed; true when ready.
bool wait_for(int sock, short events, int ms, const std::function<bool()>& running) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || !running()) return false;
    pollfd p{sock, events, 0};
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// The connection as the library reads and writes it. Every byte of a request passes through
// read(): the head is counted (bytes and lines up to the blank line) and the whole request must
// arrive within the deadline, counted from its first byte. A refusal is answered here; what the
// library then writes is dropped and the connection ends.
class GuardStream : public httplib::Stream {
 public:
  GuardStream(int sock, const GuardLimits& limits, int read_ms, int write_ms, int first_byte_ms,
              std::function<bool()> running)
      : sock_(sock), limits_(limits), read_ms_(read_ms), write_ms_(write_ms), first_byte_ms_(first_byte_ms),
        running_(std::move(running)) {}

  // A new request starts: its first byte starts its deadline.
  void begin_request() {
    started_ = false;
    in_head_ = true;
    head_bytes_ = head_lines_ = line_len_ = 0;
    last_ = 0;
  }
  bool refused() const { return refused_; }
  // Reads and drops up to `bytes` of what the client still sends.
  void drop(std::size_t bytes) {
    char sink[4096];
    while (bytes > 0) {
      ssize_t n = read(sink, std::min(bytes, sizeof sink));
      if (n <= 0) return;
      bytes -= static_cast<std::size_t>(n);
    }
  }

  bool is_readable() const override { return pos_ < len_ || const_cast<GuardStream*>(this)->wait_readable(); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_, running_); }

  ssize_t read(char* ptr, size_t size) override {
    if (refused_) return -1;
    if (pos_ == len_ && !fill()) return -1;
    size_t n = std::min(size, len_ - pos_);
    std::copy(buf_ + pos_, buf_ + pos_ + n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (refused_) return static_cast<ssize_t>(size);
    if (!wait_for(sock_, POLLOUT, write_ms_, running_)) return -1;
    return send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = peer_of(sock_, &port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = address_of(a, &port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Milliseconds left for this request (rounded up), or the wait for its first byte.
  long long budget_ms() const {
    if (!started_) return first_byte_ms_;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(start_ + limits_.request_deadline - Clock::now());
    return std::min<long long>(left.count(), read_ms_);
  }
  bool deadline_passed() const { return started_ && Clock::now() >= start_ + limits_.request_deadline; }

  bool wait_readable() {
    long long ms = budget_ms();
    return ms > 0 && wait_for(sock_, POLLIN, static_cast<int>(ms), running_);
  }

  bool fill() {
    for (;;) {
      if (deadline_passed()) {
        refuse(408, "Request Timeout", "too_slow", "The request took too long to arrive.");
        return false;
      }
      const long long ms = budget_ms();
      if (ms > 0 && wait_for(sock_, POLLIN, static_cast<int>(ms), running_)) break;
      // Nothing within the idle wait for a first byte or the library's read timeout, or the
      // server is stopping: the connection ends quietly. Otherwise the deadline has come.
      if (!started_ || ms >= read_ms_ || !running_()) return false;
    }
    ssize_t n = recv(sock_, buf_, sizeof buf_, 0);
    if (n <= 0) return false;
    if (!started_) {
      started_ = true;
      start_ = Clock::now();
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    if (in_head_ && !count_head()) {
      refuse(431, "Request Header Fields Too Large", "headers_too_large", "The request's headers are too large.");
      return false;
    }
    return true;
  }

  // Counts the head's bytes and lines in what just arrived; false once over a cap.
  bool count_head() {
    for (size_t i = 0; i < len_ && in_head_; ++i) {
      const char c = buf_[i];
      ++head_bytes_;
      if (c == '\n') {
        // A blank line ("\r\n" or "\n") ends the head; a blank line before the request line is
        // tolerated as HTTP allows, and counts.
        if ((line_len_ == 0 || (line_len_ == 1 && last_ == '\r')) && head_lines_ > 0) in_head_ = false;
        ++head_lines_;
        line_len_ = 0;
      } else {
        ++line_len_;
      }
      last_ = c;
    }
    // The request line and the closing blank line are not header lines.
    return head_bytes_ <= limits_.max_header_bytes && head_lines_ <= limits_.max_header_lines + 2;
  }

  void refuse(int status, const char* reason, const char* code, const char* message) {
    if (refused_) return;
    refused_ = true;
    send_refusal(sock_, status, reason, code, message);
  }

  int sock_;
  const GuardLimits& limits_;
  int read_ms_, write_ms_, first_byte_ms_;
  std::function<bool()> running_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool started_ = false, in_head_ = true, refused_ = false;
  Clock::time_point start_{};
  size_t head_bytes_ = 0, head_lines_ = 0, line_len_ = 0;
  char last_ = 0;
};

}  // namespace

// The library's pool, with each connection's task given its admission turn as it is queued.
class GuardedServer::TurnQueue : public httplib::TaskQueue {
 public:
  TurnQueue(GuardedServer& server, size_t threads) : server_(server), pool_(threads) {}
  void enqueue(std::function<void()> fn) override {
    std::uint64_t turn;
    {
      std::lock_guard lock(server_.mu_);
      turn = ++server_.turns_given_;
    }
    pool_.enqueue([turn, fn = std::move(fn)] {
      t_turn = turn;
      fn();
      t_turn = 0;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  GuardedServer& server_;
  httplib::ThreadPool pool_;
};

GuardedServer::GuardedServer(GuardLimits limits) : limits_(limits) {
  set_payload_max_length(limits_.default_max_body);
  // Enough workers that connections within the caps never wait for one, and one more set for
  // the refusals of those over them.
  const int threads = limits_.max_connections + 8;
  new_task_queue = [this, threads] { return new TurnQueue(*this, static_cast<size_t>(threads)); };
}

void GuardedServer::allow_body(const std::string& pattern, std::size_t bytes) {
  body_limits_.emplace_back(std::regex(pattern), bytes);
  std::size_t largest = limits_.default_max_body;
  for (auto& [re, n] : body_limits_) largest = std::max(largest, n);
  // The library's own bound stays as a backstop at the largest route limit.
  set_payload_max_length(largest);
}

std::size_t GuardedServer::body_limit(const std::string& path) const {
  for (auto& [re, n] : body_limits_)
    if (std::regex_match(path, re)) return n;
  return limits_.default_max_body;
}

bool GuardedServer::admit(const std::string& peer, std::uint64_t turn) {
  std::unique_lock lock(mu_);
  if (turn != 0) {
    // Earlier turns were taken up by workers already (the pool runs tasks in order), so this
    // wait is short; bounded all the same.
    turn_cv_.wait_for(lock, std::chrono::seconds(2), [&] { return next_turn_ >= turn; });
    next_turn_ = std::max(next_turn_, turn + 1);
    turn_cv_.notify_all();
  }
  int& mine = per_peer_[peer];
  if (open_ >= limits_.max_connections || mine >= limits_.max_connections_per_peer) {
    if (mine == 0) per_peer_.erase(peer);
    return false;
  }
  ++open_;
  ++mine;
  return true;
}

void GuardedServer::leave(const std::string& peer) {
  std::lock_guard lock(mu_);
  --open_;
  if (auto it = per_peer_.find(peer); it != per_peer_.end() && --it->second <= 0) per_peer_.erase(it);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const std::string peer = peer_of(sock);
  bool ret = false;
  if (!admit(peer, t_turn)) {
    send_refusal(sock, 503, "Service Unavailable", "busy", "Too many connections at once. Try again in a moment.");
  } else {
    auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
    const int read_ms = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
    const int write_ms = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    const int idle_ms = static_cast<int>(keep_alive_timeout_sec_ * 1000);
    GuardStream strm(sock, limits_, read_ms, write_ms, idle_ms, running);
    for (size_t left = keep_alive_max_count_; left > 0 && running(); --left) {
      strm.begin_request();
      t_close_after = false;
      t_unread_body = 0;
      bool connection_closed = false;
      ret = process_request(strm, left == 1, connection_closed, nullptr);
      if (t_close_after) strm.drop(std::min(t_unread_body, kMaxDrainBytes));
      if (!ret || connection_closed || strm.refused() || t_close_after) break;
    }
    leave(peer);
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ret;
}

void close_after_this_request(std::size_t unread_body) {
  t_close_after = true;
  t_unread_body = unread_body;
}

void allow_body(httplib::Server& server, const std::string& pattern, std::size_t bytes) {
  if (auto* guarded = dynamic_cast<GuardedServer*>(&server)) guarded->allow_body(pattern, bytes);
}

}  // namespace kiv::standin
