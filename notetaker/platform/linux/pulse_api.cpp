/*
 * Keeps one table of libpulse function pointers for the whole process. Both accessors go through
 * the same library() object, so the error text belongs to the very load that gave the null table.
 * The table is filled by looking up each function by its exported name.
 */
#include "notetaker/platform/linux/pulse_api.h"

#include "platform/linux/shared_library.h"

namespace kiv::notetaker {

namespace {

platform::LazyLibrary<PulseApi>& library() {
  // Built on the first call and kept until the process ends, so the table's address can be held by
  // callers.
  static platform::LazyLibrary<PulseApi> lib("libpulse.so.0", "recording", [](platform::SharedLibrary& l, PulseApi& a) {
    // A new field in PulseApi needs its own line here, since nothing else fills it. Pair each name
    // with the field of the same function: a symbol found by name carries no type to check
    // against.
    l.bind("pa_context_connect", a.context_connect);
    l.bind("pa_context_disconnect", a.context_disconnect);
    l.bind("pa_context_errno", a.context_errno);
    l.bind("pa_context_get_server_info", a.context_get_server_info);
    l.bind("pa_context_get_sink_info_by_name", a.context_get_sink_info_by_name);
    l.bind("pa_context_get_state", a.context_get_state);
    l.bind("pa_context_new", a.context_new);
    l.bind("pa_context_unref", a.context_unref);
    l.bind("pa_mainloop_dispatch", a.mainloop_dispatch);
    l.bind("pa_mainloop_free", a.mainloop_free);
    l.bind("pa_mainloop_get_api", a.mainloop_get_api);
    l.bind("pa_mainloop_new", a.mainloop_new);
    l.bind("pa_mainloop_poll", a.mainloop_poll);
    l.bind("pa_mainloop_prepare", a.mainloop_prepare);
    l.bind("pa_operation_cancel", a.operation_cancel);
    l.bind("pa_operation_get_state", a.operation_get_state);
    l.bind("pa_operation_unref", a.operation_unref);
    l.bind("pa_stream_connect_record", a.stream_connect_record);
    l.bind("pa_stream_disconnect", a.stream_disconnect);
    l.bind("pa_stream_drop", a.stream_drop);
    l.bind("pa_stream_get_sample_spec", a.stream_get_sample_spec);
    l.bind("pa_stream_get_state", a.stream_get_state);
    l.bind("pa_stream_new", a.stream_new);
    l.bind("pa_stream_peek", a.stream_peek);
    l.bind("pa_stream_readable_size", a.stream_readable_size);
    l.bind("pa_stream_set_read_callback", a.stream_set_read_callback);
    l.bind("pa_stream_unref", a.stream_unref);
    l.bind("pa_strerror", a.strerror);
  });
  return lib;
}

}  // namespace

const PulseApi* pulse_api() { return library().get(); }
const std::string& pulse_load_error() { return library().error(); }

}  // namespace kiv::notetaker
