// The PulseAudio capture backend. Side "them" records the monitor of the default output ("loopback":
// everything the PC plays; the server offers no way to leave out this program's own playback, so
// the "process" kind is never reported here). Side "you" records the default input ("mic").
//
// Each capture owns a private, non-threaded main loop run by its capture thread in waits of at most
// 100 ms, so the stop flag is seen promptly and no lock is needed. The server is asked for 16 kHz
// mono float and normally converts for us; any other accepted format goes through the DownMixer.
//
// A stream on a monitor does not follow a change of the default output, so once a second the
// server's default sink (or source) is compared with the one the capture started on; a change ends
// the capture with "the default device changed" and the engine restarts it on the new default.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "notetaker/platform/linux/pulse_api.h"
#include "notetaker/platform/linux/pulse_capture.h"
#include "notetaker/resample.h"

namespace kiv::notetaker {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kWaitMs = 100;
constexpr auto kDeviceCheckEvery = std::chrono::seconds(1);
constexpr std::uint32_t kFragmentBytes = 3200;  // 50 ms of 16 kHz mono float

class PulseSource final : public CaptureSource {
 public:
  explicit PulseSource(std::string server) : server_(std::move(server)) {}
  ~PulseSource() override { release(); }

  OpenResult open(Side side, const std::atomic<bool>& stop) override {
    side_ = side;
    api_ = pulse_api();
    if (!api_) return OpenResult::failure("can't reach the sound server: " + pulse_load_error());
    ml_ = api_->mainloop_new();
    if (!ml_) return OpenResult::failure("can't create a sound server main loop");
    ctx_ = api_->context_new(api_->mainloop_get_api(ml_), "Kiv Desk note-taker");
    if (!ctx_) return OpenResult::failure("can't create a sound server context");
    if (api_->context_connect(ctx_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return OpenResult::failure(server_error("can't reach the sound server"));
    if (!wait_for([&] { return context_settled(); }, stop)) return OpenResult::failure("stopped while opening");
    if (api_->context_get_state(ctx_) != PA_CONTEXT_READY)
      return OpenResult::failure(server_error("can't reach the sound server"));

    // Which device is the default now.
    ServerInfo info;
    if (!query_server_info(info, stop)) return OpenResult::failure(server_error("can't ask the sound server"));
    std::string device;
    std::string kind;
    if (side == Side::Them) {
      if (info.default_sink.empty()) return OpenResult::failure("no output device: the sound server has none");
      default_name_ = info.default_sink;
      std::optional<std::string> monitor = query_monitor(info.default_sink, stop);
      if (!monitor) return OpenResult::failure(server_error("no output device: " + info.default_sink));
      device = *monitor;
      kind = capture::kLoopback;
    } else {
      if (info.default_source.empty()) return OpenResult::failure("no microphone: the sound server has none");
      default_name_ = info.default_source;
      device = info.default_source;
      kind = capture::kMic;
    }

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
    std::string name = "Kiv note-taker (" + std::string(side_name(side)) + ")";
    stream_ = api_->stream_new(ctx_, name.c_str(), &spec, nullptr);
    if (!stream_) return OpenResult::failure(server_error("can't create a recording stream"));
    api_->stream_set_read_callback(stream_, &PulseSource::on_read, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // server defaults, except the fragment size
    attr.fragsize = kFragmentBytes;
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (api_->stream_connect_record(stream_, device.c_str(), &attr, flags) < 0)
      return OpenResult::failure(stream_error(device));
    if (!wait_for([&] { return stream_settled(); }, stop)) return OpenResult::failure("stopped while opening");
    if (api_->stream_get_state(stream_) != PA_STREAM_READY) return OpenResult::failure(stream_error(device));

    const pa_sample_spec* got = api_->stream_get_sample_spec(stream_);
    if (!got || got->format != PA_SAMPLE_FLOAT32LE)
      return OpenResult::failure("the sound server did not deliver float samples");
    if (got->rate != 16000 || got->channels != 1) mixer_.emplace(got->rate, got->channels);
    last_check_ = SteadyClock::now();
    return OpenResult::kind(kind);
  }

  std::string run(CaptureLink& link) override {
    while (!link.stop_requested()) {
      if (!iterate(kWaitMs)) return server_error("lost the sound server");
      if (api_->context_get_state(ctx_) != PA_CONTEXT_READY) return server_error("lost the sound server");
      if (api_->stream_get_state(stream_) != PA_STREAM_READY) return server_error("the recording stream ended");
      if (!batch_.empty()) {
        link.post_samples(std::move(batch_));
        batch_ = {};
      }
      if (default_changed_) return capture::kDefaultChanged;
      const auto now = SteadyClock::now();
      if (!check_op_ && now - last_check_ >= kDeviceCheckEvery) {
        last_check_ = now;
        check_op_ = api_->context_get_server_info(ctx_, &PulseSource::on_check, this);
      }
      if (check_op_ && api_->operation_get_state(check_op_) != PA_OPERATION_RUNNING) {
        api_->operation_unref(check_op_);
        check_op_ = nullptr;
      }
    }
    return {};
  }

 private:
  struct ServerInfo {
    bool done = false;
    std::string default_sink;
    std::string default_source;
  };

  std::string server_error(const std::string& what) const {
    return what + ": " + api_->strerror(ctx_ ? api_->context_errno(ctx_) : PA_ERR_UNKNOWN);
  }
  std::string stream_error(const std::string& device) const {
    const int err = ctx_ ? api_->context_errno(ctx_) : PA_ERR_UNKNOWN;
    if (err == PA_ERR_ACCESS) return std::string("denied: ") + api_->strerror(err) + " (" + device + ")";
    return "can't record from " + device + ": " + api_->strerror(err);
  }

  bool context_settled() const {
    const auto s = api_->context_get_state(ctx_);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  }
  bool stream_settled() const {
    const auto s = api_->stream_get_state(stream_);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s) || !PA_CONTEXT_IS_GOOD(api_->context_get_state(ctx_));
  }

  // One main-loop round: wait at most `timeout_ms` for something to happen and handle it.
  bool iterate(int timeout_ms) {
    if (api_->mainloop_prepare(ml_, timeout_ms * 1000) < 0) return false;
    if (api_->mainloop_poll(ml_) < 0) return false;
    return api_->mainloop_dispatch(ml_) >= 0;
  }

  template <class Done>
  bool wait_for(Done done, const std::atomic<bool>& stop) {
    while (!done()) {
      if (stop.load() || !iterate(kWaitMs)) return false;
    }
    return true;
  }

  bool wait_op(pa_operation* op, const std::atomic<bool>& stop) {
    if (!op) return false;
    const bool ok =
        wait_for([&] { return api_->operation_get_state(op) != PA_OPERATION_RUNNING || !context_ok(); }, stop);
    api_->operation_unref(op);
    return ok;
  }
  bool context_ok() const { return api_->context_get_state(ctx_) == PA_CONTEXT_READY; }

  bool query_server_info(ServerInfo& info, const std::atomic<bool>& stop) {
    auto cb = [](pa_context*, const pa_server_info* i, void* data) {
      auto* out = static_cast<ServerInfo*>(data);
      out->done = true;
      if (!i) return;
      if (i->default_sink_name) out->default_sink = i->default_sink_name;
      if (i->default_source_name) out->default_source = i->default_source_name;
    };
    return wait_op(api_->context_get_server_info(ctx_, cb, &info), stop) && info.done;
  }

  std::optional<std::string> query_monitor(const std::string& sink, const std::atomic<bool>& stop) {
    struct Result {
      bool found = false;
      std::string monitor;
    } result;
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* data) {
      auto* out = static_cast<Result*>(data);
      if (eol || !i || !i->monitor_source_name) return;
      out->found = true;
      out->monitor = i->monitor_source_name;
    };
    if (!wait_op(api_->context_get_sink_info_by_name(ctx_, sink.c_str(), cb, &result), stop) || !result.found)
      return std::nullopt;
    return result.monitor;
  }

  static void on_check(pa_context*, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseSource*>(data);
    if (!info) return;  // a failed lookup is not a change
    const char* now = self->side_ == Side::Them ? info->default_sink_name : info->default_source_name;
    if (now && self->default_name_ != now) self->default_changed_ = true;
  }

  static void on_read(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<PulseSource*>(data);
    const void* chunk = nullptr;
    size_t n = 0;
    while (self->api_->stream_readable_size(s) > 0) {
      if (self->api_->stream_peek(s, &chunk, &n) < 0 || n == 0) break;
      if (chunk) {
        const auto* p = static_cast<const std::uint8_t*>(chunk);
        self->bytes_.insert(self->bytes_.end(), p, p + n);
      } else {
        self->bytes_.insert(self->bytes_.end(), n, 0);  // a hole: keep the time line with silence
      }
      self->api_->stream_drop(s);
    }
    self->convert();
  }

  void convert() {
    const std::size_t whole = bytes_.size() / 4 * 4;
    if (whole == 0) return;
    floats_.resize(whole / 4);
    std::memcpy(floats_.data(), bytes_.data(), whole);  // little-endian float on every target we build
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
    if (mixer_) {
      mixer_->process(floats_, batch_);
    } else {
      batch_.insert(batch_.end(), floats_.begin(), floats_.end());
    }
  }

  void release() {
    if (check_op_) {
      api_->operation_cancel(check_op_);
      api_->operation_unref(check_op_);
      check_op_ = nullptr;
    }
    if (stream_) {
      api_->stream_set_read_callback(stream_, nullptr, nullptr);
      api_->stream_disconnect(stream_);
      api_->stream_unref(stream_);
      stream_ = nullptr;
    }
    if (ctx_) {
      api_->context_disconnect(ctx_);
      api_->context_unref(ctx_);
      ctx_ = nullptr;
    }
    if (ml_) {
      api_->mainloop_free(ml_);
      ml_ = nullptr;
    }
  }

  std::string server_;
  const PulseApi* api_ = nullptr;  // set by open(); every handle below implies it
  Side side_ = Side::Them;
  pa_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_operation* check_op_ = nullptr;
  std::string default_name_;
  bool default_changed_ = false;
  SteadyClock::time_point last_check_{};
  std::optional<DownMixer> mixer_;
  std::vector<std::uint8_t> bytes_;
  std::vector<float> floats_;
  std::vector<float> batch_;
};

}  // namespace

std::unique_ptr<CaptureSource> make_pulse_source(std::string server) {
  return std::make_unique<PulseSource>(std::move(server));
}

std::unique_ptr<CaptureSource> make_device_source() { return make_pulse_source(); }
const char* capture::device_name() { return "pulse"; }

}  // namespace kiv::notetaker
