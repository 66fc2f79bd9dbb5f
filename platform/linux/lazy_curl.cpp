#include "platform/lazy_curl.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/linux/shared_library.h"

namespace kiv::libcurl {

Api open_api(const std::string& soname) {
  platform::SharedLibrary lib(soname, "HTTP requests");
  Api a{};
  lib.bind("curl_global_init", a.global_init);
  lib.bind("curl_easy_init", a.easy_init);
  lib.bind("curl_easy_setopt", a.easy_setopt);
  lib.bind("curl_easy_getinfo", a.easy_getinfo);
  lib.bind("curl_easy_perform", a.easy_perform);
  lib.bind("curl_easy_cleanup", a.easy_cleanup);
  lib.bind("curl_easy_strerror", a.easy_strerror);
  lib.bind("curl_share_init", a.share_init);
  lib.bind("curl_share_setopt", a.share_setopt);
  lib.bind("curl_share_cleanup", a.share_cleanup);
  lib.bind("curl_slist_append", a.slist_append);
  lib.bind("curl_slist_free_all", a.slist_free_all);
  // Handles and callbacks inside it live as long as the program.
  lib.keep();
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
