// The HTTP client the model store downloads with: libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kiv::notetaker::http {

struct Request {
  std::string url;  // http or https; redirects are followed
  std::string user_agent;
  std::uint64_t range_from = 0;  // above 0: asks for the bytes from here to the end
  // Bounds connecting to the server.
  std::chrono::seconds connect_timeout{20};
  // The request fails when no byte arrives for this long: the wait for the response head and a
  // body that stops moving. A transfer that keeps moving is never cut off.
  std::chrono::seconds stall_timeout{30};
  // Ends the transfer soon after it is set, also while waiting for the server. May be null.
  const std::atomic<bool>* cancel = nullptr;
  std::size_t block = 64 * 1024;  // largest piece handed to the body callback
};

struct Result {
  long status = 0;         // the final response's status; 0 when none arrived
  bool cancelled = false;  // the cancel flag ended the transfer
  std::string error;       // empty on success; otherwise the client's readable text
};

// Body pieces of a successful (2xx) answer, in order, with the answer's status; returning false
// stops the transfer (the result then carries an error the caller may ignore). An error status
// (400 and above) is a failure that delivers no body.
using BodySink = std::function<bool(long status, const char* data, std::size_t size)>;

Result get(const Request& request, const BodySink& on_body);

}  // namespace kiv::notetaker::http
