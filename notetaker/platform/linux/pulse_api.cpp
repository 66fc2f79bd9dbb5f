#include "notetaker/platform/linux/pulse_api.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/linux/shared_library.h"

namespace kiv::notetaker {

namespace {

std::string& load_error() {
  static std::string text;
  return text;
}

}  // namespace

const PulseApi* pulse_api() {
  static std::once_flag once;
  static std::optional<PulseApi> loaded;
  std::call_once(once, [] {
    try {
      platform::SharedLibrary lib("libpulse.so.0", "recording");
      PulseApi a{};
      lib.bind("pa_context_connect", a.context_connect);
      lib.bind("pa_context_disconnect", a.context_disconnect);
      lib.bind("pa_context_errno", a.context_errno);
      lib.bind("pa_context_get_server_info", a.context_get_server_info);
      lib.bind("pa_context_get_sink_info_by_name", a.context_get_sink_info_by_name);
      lib.bind("pa_context_get_state", a.context_get_state);
      lib.bind("pa_context_new", a.context_new);
      lib.bind("pa_context_unref", a.context_unref);
      lib.bind("pa_mainloop_dispatch", a.mainloop_dispatch);
      lib.bind("pa_mainloop_free", a.mainloop_free);
      lib.bind("pa_mainloop_get_api", a.mainloop_get_api);
      lib.bind("pa_mainloop_new", a.mainloop_new);
      lib.bind("pa_mainloop_poll", a.mainloop_poll);
      lib.bind("pa_mainloop_prepare", a.mainloop_prepare);
      lib.bind("pa_operation_cancel", a.operation_cancel);
      lib.bind("pa_operation_get_state", a.operation_get_state);
      lib.bind("pa_operation_unref", a.operation_unref);
      lib.bind("pa_stream_connect_record", a.stream_connect_record);
      lib.bind("pa_stream_disconnect", a.stream_disconnect);
      lib.bind("pa_stream_drop", a.stream_drop);
      lib.bind("pa_stream_get_sample_spec", a.stream_get_sample_spec);
      lib.bind("pa_stream_get_state", a.stream_get_state);
      lib.bind("pa_stream_new", a.stream_new);
      lib.bind("pa_stream_peek", a.stream_peek);
      lib.bind("pa_stream_readable_size", a.stream_readable_size);
      lib.bind("pa_stream_set_read_callback", a.stream_set_read_callback);
      lib.bind("pa_stream_unref", a.stream_unref);
      lib.bind("pa_strerror", a.strerror);
      lib.keep();
      loaded = a;
    } catch (const std::exception& e) {
      load_error() = e.what();
    }
  });
  return loaded ? &*loaded : nullptr;
}

const std::string& pulse_load_error() { return load_error(); }

}  // namespace kiv::notetaker
