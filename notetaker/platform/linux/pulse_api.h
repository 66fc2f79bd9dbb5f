// libpulse, opened when the first capture opens instead of linked: it brings libsndfile and its
// codec libraries along, and the desktop program loads them at every start otherwise, though most
// starts record nothing for a while.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

namespace kiv::notetaker {

// The libpulse entry points the capture calls, named as in libpulse without the "pa_".
struct PulseApi {
  decltype(&::pa_context_connect) context_connect;
  decltype(&::pa_context_disconnect) context_disconnect;
  decltype(&::pa_context_errno) context_errno;
  decltype(&::pa_context_get_server_info) context_get_server_info;
  decltype(&::pa_context_get_sink_info_by_name) context_get_sink_info_by_name;
  decltype(&::pa_context_get_state) context_get_state;
  decltype(&::pa_context_new) context_new;
  decltype(&::pa_context_unref) context_unref;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch;
  decltype(&::pa_mainloop_free) mainloop_free;
  decltype(&::pa_mainloop_get_api) mainloop_get_api;
  decltype(&::pa_mainloop_new) mainloop_new;
  decltype(&::pa_mainloop_poll) mainloop_poll;
  decltype(&::pa_mainloop_prepare) mainloop_prepare;
  decltype(&::pa_operation_cancel) operation_cancel;
  decltype(&::pa_operation_get_state) operation_get_state;
  decltype(&::pa_operation_unref) operation_unref;
  decltype(&::pa_stream_connect_record) stream_connect_record;
  decltype(&::pa_stream_disconnect) stream_disconnect;
  decltype(&::pa_stream_drop) stream_drop;
  decltype(&::pa_stream_get_sample_spec) stream_get_sample_spec;
  decltype(&::pa_stream_get_state) stream_get_state;
  decltype(&::pa_stream_new) stream_new;
  decltype(&::pa_stream_peek) stream_peek;
  decltype(&::pa_stream_readable_size) stream_readable_size;
  decltype(&::pa_stream_set_read_callback) stream_set_read_callback;
  decltype(&::pa_stream_unref) stream_unref;
  decltype(&::pa_strerror) strerror;
};

// The installed libpulse, opened once (safe from any thread); null when it cannot be opened, and
// then pulse_load_error() says why.
const PulseApi* pulse_api();
const std::string& pulse_load_error();

}  // namespace kiv::notetaker
