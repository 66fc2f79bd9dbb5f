// The stand-in's HTTP server: cpp-httplib's routing and handlers behind a thin guard that holds
// under hostile clients. cpp-httplib 0.11 (Debian 12) bounds one header line but neither the
// number of lines nor their total, has only a per-read timeout (a client sending a byte every few
// seconds keeps a request open forever) and no cap on connections. The guard reads every request
// through its own stream, which refuses a head over its byte or line cap (431) and a request not
// fully received by its deadline (408); it caps connections in all and per peer (503), and checks
// each request's declared body size against its route's limit before the body is read (413).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>

namespace kiv::standin {

struct GuardLimits {
  std::size_t max_header_bytes = 16 * 1024;     // request line and header lines together
  std::size_t max_header_lines = 100;
  std::chrono::milliseconds request_deadline{15000};  // from a request's first byte to its last
  int max_connections = 64;
  int max_connections_per_peer = 48;  // loopback is one peer: the page, the program and tests share it
  std::size_t default_max_body = 1u << 20;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(GuardLimits limits);

  // Requests whose path matches `pattern` (a whole-path regex) may carry up to `bytes` of body;
  // every other route allows limits.default_max_body. Call while registering routes.
  void allow_body(const std::string& pattern, std::size_t bytes);
  // The body limit of a path.
  std::size_t body_limit(const std::string& path) const;
  const GuardLimits& limits() const { return limits_; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool admit(const std::string& peer, std::uint64_t turn);
  void leave(const std::string& peer);
  class TurnQueue;

  GuardLimits limits_;
  std::vector<std::pair<std::regex, std::size_t>> body_limits_;
  std::mutex mu_;
  std::condition_variable turn_cv_;
  int open_ = 0;
  std::map<std::string, int> per_peer_;
  // Connections are admitted in the order they were accepted: each gets a turn when it is queued
  // (on the accepting thread) and is counted in that turn, whichever worker takes it up first.
  std::uint64_t turns_given_ = 0, next_turn_ = 1;
};

// Ends the connection after the answer to the request being handled (one refused before its
// body was read: what follows on the connection is that body, not a request). The guard first
// reads and drops up to `unread_body` bytes of it, within the request's deadline, so that a client
// still sending it gets to read the answer.
void close_after_this_request(std::size_t unread_body = 0);

// GuardedServer::allow_body on the server areas register with (nothing for a plain server).
void allow_body(httplib::Server& server, const std::string& pattern, std::size_t bytes);

}  // namespace kiv::standin
