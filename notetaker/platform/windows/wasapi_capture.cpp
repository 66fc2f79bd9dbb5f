// The WASAPI capture logic, independent of COM (see wasapi_device.h).
#include <cstring>
#include <optional>

#include "notetaker/platform/windows/wasapi_capture.h"
#include "notetaker/platform/windows/wasapi_device.h"
#include "notetaker/resample.h"

namespace kiv::notetaker {

namespace wasapi {
namespace {

using SteadyClock = std::chrono::steady_clock;
// The longest single wait asked of the stream, so that run() gets back to the stop flag even when
// no audio arrives.
constexpr auto kWait = std::chrono::milliseconds(100);
constexpr auto kDeviceCheckEvery = std::chrono::seconds(1);

// Matches the hexadecimal E_ACCESSDENIED code or the English message in any letter case.
// Lower-casing touches only ASCII letters, so other bytes of the text stay as they are.
bool is_access_denial(const std::string& error) {
  if (error.find("80070005") != std::string::npos) return true;
  std::string lower = error;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower.find("access is denied") != std::string::npos;
}

// open() must succeed before run(), which reads the chosen stream until a stop, a read error or a
// change of default device. A stop releases the stream, so running again needs another open().
class WasapiSource final : public CaptureSource {
 public:
  explicit WasapiSource(std::unique_ptr<Device> device) : device_(std::move(device)) {}
  // The stream goes before the device, which may end the thread's COM apartment.
  ~WasapiSource() override { stream_.reset(); }

  OpenResult open(Side side, const std::atomic<bool>&) override {
    if (std::string e = device_->start_thread(); !e.empty()) return OpenResult::failure(e);
    std::string kind;
    if (side == Side::Them) {
      // Process loopback first; its error is not reported, the device loopback is tried instead.
      OpenedStream process = device_->open_process_loopback();
      if (process.stream) {
        stream_ = std::move(process.stream);
        kind = capture::kProcess;
      } else {
        // Only the endpoint paths fill endpoint_, and run() takes a non-empty one as the sign to
        // watch for a new default in this direction.
        direction_ = Direction::Render;
        std::string error;
        if (!device_->default_endpoint(direction_, endpoint_, error))
          return OpenResult::failure("no output device: " + error);
        OpenedStream opened = device_->open_endpoint(direction_, endpoint_);
        if (!opened.stream) return OpenResult::failure(opened.error);
        stream_ = std::move(opened.stream);
        kind = capture::kLoopback;
      }
    } else {
      direction_ = Direction::Capture;
      std::string error;
      if (!device_->default_endpoint(direction_, endpoint_, error))
        return OpenResult::failure("no microphone: " + error);
      OpenedStream opened = device_->open_endpoint(direction_, endpoint_);
      if (!opened.stream) {
        // The prefix sets a refused microphone apart from every other reason the endpoint did not
        // open.
        if (is_access_denial(opened.error)) return OpenResult::failure("denied: " + opened.error);
        return OpenResult::failure(opened.error);
      }
      stream_ = std::move(opened.stream);
      kind = capture::kMic;
    }
    // A stream already at 16000 Hz mono is posted as it comes; any other, such as 48000 Hz stereo,
    // goes through one mixer kept for the whole capture.
    if (stream_->sample_rate() != 16000 || stream_->channels() != 1)
      mixer_.emplace(stream_->sample_rate(), stream_->channels());
    return OpenResult::kind(kind);
  }

  std::string run(CaptureLink& link) override {
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
    auto last_check = SteadyClock::now();
    while (!link.stop_requested()) {
      stream_->wait(kWait);
      if (std::string e = stream_->read(bytes); !e.empty()) return e;
      // A read can end inside a 4-byte float: of 10 bytes, 8 are posted as two samples and the
      // last 2 stay in the buffer for the next round.
      const std::size_t whole = bytes.size() / 4 * 4;
      if (whole > 0) {
        floats.resize(whole / 4);
        std::memcpy(floats.data(), bytes.data(), whole);  // little-endian floats on every Windows PC
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole));
        if (mixer_) {
          link.post_samples(mixer_->process(floats));
        } else {
          link.post_samples(floats);
        }
      }
      // Process loopback follows the output by itself; endpoint captures check the default.
      if (!endpoint_.empty() && SteadyClock::now() - last_check > kDeviceCheckEvery) {
        // Restarted before the lookup, so a failed one also waits another second.
        last_check = SteadyClock::now();
        std::string now_id, ignored;
        // A failed lookup does not end the capture; only a successful one that names a different
        // endpoint does.
        if (device_->default_endpoint(direction_, now_id, ignored) && now_id != endpoint_)
          return capture::kDefaultChanged;
      }
    }
    // Reached only after a requested stop, which the empty result reports; the returns inside the
    // loop leave the stream to the destructor.
    stream_.reset();
    return {};
  }

 private:
  std::unique_ptr<Device> device_;
  std::unique_ptr<Stream> stream_;
  Direction direction_ = Direction::Capture;
  std::string endpoint_;  // empty for process loopback
  std::optional<DownMixer> mixer_;
};

}  // namespace

std::unique_ptr<CaptureSource> make_source(std::unique_ptr<Device> device) {
  return std::make_unique<WasapiSource>(std::move(device));
}

}  // namespace wasapi

std::unique_ptr<CaptureSource> make_wasapi_source() { return wasapi::make_source(wasapi::make_system_device()); }
std::unique_ptr<CaptureSource> make_device_source() { return make_wasapi_source(); }
const char* capture::device_name() { return "wasapi"; }

}  // namespace kiv::notetaker
