#include "platform/lazy_sndfile.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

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

std::string& failure() {
  static std::string text;
  return text;
}

// Null when the library cannot be loaded (failure() says why).
const Api* api() {
  static std::once_flag once;
  static std::optional<Api> loaded;
  std::call_once(once, [] {
    try {
      platform::SharedLibrary lib("libsndfile.so.1", "audio files");
      Api a{};
      lib.bind("sf_open", a.open);
      lib.bind("sf_open_virtual", a.open_virtual);
      lib.bind("sf_readf_float", a.readf_float);
      lib.bind("sf_close", a.close);
      lib.bind("sf_error", a.error);
      lib.bind("sf_strerror", a.strerror);
      lib.keep();
      loaded = a;
    } catch (const std::exception& e) {
      failure() = e.what();
    }
  });
  return loaded ? &*loaded : nullptr;
}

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
  return a ? a->strerror(file) : failure().c_str();
}

}  // namespace kiv::sndfile
