// WASAPI capture as the capture thread sees it, behind a small interface so that the capture logic
// (source choice, error texts, format conversion, the default-device check) can also run against a
// scripted device in tests. The real one (wasapi_device.cpp) talks to COM.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "notetaker/capture.h"

namespace kiv::notetaker::wasapi {

enum class Direction { Render, Capture };

// An opened and started capture stream: 32-bit float samples at its accepted rate and channels.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual unsigned sample_rate() const = 0;
  virtual unsigned channels() const = 0;
  // Waits for the device's signal, at most `timeout`; a time-out is not an error.
  virtual void wait(std::chrono::milliseconds timeout) = 0;
  // Appends the bytes of every available packet (zeros for a packet flagged silent) to `bytes`.
  // Empty on success, else the error text.
  virtual std::string read(std::vector<std::uint8_t>& bytes) = 0;
};

struct OpenedStream {
  std::unique_ptr<Stream> stream;
  std::string error;
};

// The audio system for one capture thread.
class Device {
 public:
  virtual ~Device() = default;
  // Sets up the calling thread (its own multithreaded COM apartment). Empty on success.
  virtual std::string start_thread() = 0;
  // Loopback of everything this PC plays except this program's own process tree.
  virtual OpenedStream open_process_loopback() = 0;
  // The id of the direction's default endpoint (role console). False with `error` set when there
  // is none.
  virtual bool default_endpoint(Direction direction, std::string& id, std::string& error) = 0;
  // Opens and starts a stream on the endpoint: loopback for an output endpoint.
  virtual OpenedStream open_endpoint(Direction direction, const std::string& id) = 0;
};

std::unique_ptr<Device> make_system_device();

// The capture source over a device: "them" tries process loopback, then loopback of the default
// output; "you" opens the default microphone. Converts to 16 kHz mono and ends with "the default
// device changed" when the default endpoint of its direction changes (checked once a second).
std::unique_ptr<CaptureSource> make_source(std::unique_ptr<Device> device);

}  // namespace kiv::notetaker::wasapi
