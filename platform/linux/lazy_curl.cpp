/*
 * Fills a table of libcurl entry points by name, either a separate one per open_api call or the
 * shared, initialised one behind api().
 */
#include "platform/lazy_curl.h"

#include <stdexcept>

#include "platform/linux/shared_library.h"

namespace kiv::libcurl {

namespace {

void bind_all(platform::SharedLibrary& l, Api& a) {
  l.bind("curl_global_init", a.global_init);
  l.bind("curl_easy_init", a.easy_init);
  l.bind("curl_easy_setopt", a.easy_setopt);
  l.bind("curl_easy_getinfo", a.easy_getinfo);
  l.bind("curl_easy_perform", a.easy_perform);
  l.bind("curl_easy_cleanup", a.easy_cleanup);
  l.bind("curl_easy_strerror", a.easy_strerror);
  l.bind("curl_share_init", a.share_init);
  l.bind("curl_share_setopt", a.share_setopt);
  l.bind("curl_share_cleanup", a.share_cleanup);
  l.bind("curl_slist_append", a.slist_append);
  l.bind("curl_slist_free_all", a.slist_free_all);
}

}  // namespace

Api open_api(const std::string& soname) {
  platform::SharedLibrary lib(soname, "HTTP requests");
  Api a{};
  // If a bind throws, keep() is not reached and the destructor of lib closes the library again.
  bind_all(lib, a);
  // Handles and callbacks inside it live as long as the program.
  lib.keep();
  return a;
}

const Api& api() {
  static platform::LazyLibrary<Api> lib("libcurl.so.4", "HTTP requests", [](platform::SharedLibrary& l, Api& a) {
    bind_all(l, a);
    // LazyLibrary::get() catches this throw, leaves its table unset and stores the text.
    if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not be initialised");
  });
  const Api* a = lib.get();
  // The load is not retried, so later calls throw the same stored text.
  if (!a) throw std::runtime_error(lib.error());
  return *a;
}

}  // namespace kiv::libcurl
