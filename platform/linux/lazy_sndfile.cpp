#include "platform/lazy_sndfile.h"

#include "platform/linux/shared_library.h"

namespace kiv::sndfile {

namespace {

struct Api {
  decltype(&::sf_open) open;
  decltype(&::sf_open_virtual) open_virtual;
  decltype(&::sf_readf_float) readf_float;
  decltype(&::sf_close) close;
  decltype(&::sf_error) error;
  decltype(&::sf_strerror) strerror;
};

platform::LazyLibrary<Api>& library() {
  static platform::LazyLibrary<Api> lib("libsndfile.so.1", "audio files", [](platform::SharedLibrary& l, Api& a) {
    l.bind("sf_open", a.open);
    l.bind("sf_open_virtual", a.open_virtual);
    l.bind("sf_readf_float", a.readf_float);
    l.bind("sf_close", a.close);
    l.bind("sf_error", a.error);
    l.bind("sf_strerror", a.strerror);
  });
  return lib;
}

// Null when the library cannot be loaded (library().error() says why).
const Api* api() { return library().get(); }

}  // namespace

SNDFILE* open(const char* path, int mode, SF_INFO* info) {
  const Api* a = api();
  return a ? a->open(path, mode, info) : nullptr;
}

SNDFILE* open_virtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* user) {
  const Api* a = api();
  return a ? a->open_virtual(io, mode, info, user) : nullptr;
}

// The calls below take a file that one of the openings returned, so the library is loaded.
sf_count_t readf_float(SNDFILE* file, float* frames, sf_count_t count) { return api()->readf_float(file, frames, count); }
int close(SNDFILE* file) { return api()->close(file); }
int error(SNDFILE* file) { return api()->error(file); }

const char* strerror(SNDFILE* file) {
  const Api* a = api();
  return a ? a->strerror(file) : library().error().c_str();
}

}  // namespace kiv::sndfile
