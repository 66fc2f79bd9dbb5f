/*
 * Wraps dlopen, dlsym and dlclose so that a failed load or lookup becomes an exception with a
 * readable reason.
 */
#include "platform/linux/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace kiv::platform {

SharedLibrary::SharedLibrary(std::string soname, const std::string& purpose) : soname_(std::move(soname)) {
  // RTLD_NOW resolves undefined symbols here, so an incomplete library fails at load and not in a
  // later call.
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load " + soname_ + " for " + purpose + ": " + (why ? why : "unknown reason"));
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_ && !kept_) dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) {
  void* s = dlsym(handle_, name);
  if (!s) throw std::runtime_error(soname_ + " has no " + name + ": it is not the library this program needs");
  return s;
}

}  // namespace kiv::platform
