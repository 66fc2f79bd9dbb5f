#include "platform/lazy_curl.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <stdexcept>

namespace kiv::libcurl {

namespace {

template <class F>
void bind(void* lib, const std::string& soname, const char* name, F& slot) {
  void* symbol = dlsym(lib, name);
  if (!symbol) throw std::runtime_error(soname + " has no " + name + ": it is not the libcurl this program needs");
  slot = reinterpret_cast<F>(symbol);
}

}  // namespace

Api open_api(const std::string& soname) {
  // Once bound, never closed: handles and callbacks inside it live as long as the program.
  void* lib = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load " + soname + " for HTTP requests: " + (why ? why : "unknown reason"));
  }
  Api a{};
  try {
    bind(lib, soname, "curl_global_init", a.global_init);
    bind(lib, soname, "curl_easy_init", a.easy_init);
    bind(lib, soname, "curl_easy_setopt", a.easy_setopt);
    bind(lib, soname, "curl_easy_getinfo", a.easy_getinfo);
    bind(lib, soname, "curl_easy_perform", a.easy_perform);
    bind(lib, soname, "curl_easy_cleanup", a.easy_cleanup);
    bind(lib, soname, "curl_easy_strerror", a.easy_strerror);
    bind(lib, soname, "curl_share_init", a.share_init);
    bind(lib, soname, "curl_share_setopt", a.share_setopt);
    bind(lib, soname, "curl_share_cleanup", a.share_cleanup);
    bind(lib, soname, "curl_slist_append", a.slist_append);
    bind(lib, soname, "curl_slist_free_all", a.slist_free_all);
  } catch (...) {
    dlclose(lib);
    throw;
  }
  return a;
}

const Api& api() {
  static std::once_flag once;
  static std::optional<Api> loaded;
  static std::string failure;
  std::call_once(once, [] {
    try {
      Api a = open_api("libcurl.so.4");
      if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not be initialised");
      loaded = a;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (!loaded) throw std::runtime_error(failure);
  return *loaded;
}

}  // namespace kiv::libcurl
