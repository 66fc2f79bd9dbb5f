// libcurl, opened the first time a request is made instead of linked into the program: its TLS,
// LDAP, SSH and RTMP libraries cost every start of the desktop program about 10 ms of loading
// before its window can show, and most starts make no request for a while.
//
// The calls below keep libcurl's own names and types (the declarations come from its header), so a
// caller writes curl::easy_setopt where it would have written curl_easy_setopt.
#pragma once

#include <curl/curl.h>

#include <string>
#include <type_traits>

namespace kiv::libcurl {

// The libcurl entry points this program calls.
struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Opens the library `soname` and binds every entry point; a std::runtime_error says which library
// or entry point is missing.
Api open_api(const std::string& soname);

// The installed libcurl, opened once (safe from any thread) and initialised. Throws as open_api
// does when it cannot be opened; every later call throws the same.
const Api& api();

inline CURL* easy_init() { return api().easy_init(); }
// libcurl reads an option's value as a long, a curl_off_t or a pointer: anything else (an int, say)
// passed through its variable arguments would be read wrongly, so it does not compile.
template <class T>
CURLcode easy_setopt(CURL* handle, CURLoption option, T value) {
  static_assert(std::is_pointer_v<T> || std::is_same_v<T, long> || std::is_same_v<T, curl_off_t>,
                "a libcurl option takes a long, a curl_off_t or a pointer");
  return api().easy_setopt(handle, option, value);
}
template <class T>
CURLcode easy_getinfo(CURL* handle, CURLINFO info, T out) {
  return api().easy_getinfo(handle, info, out);
}
inline CURLcode easy_perform(CURL* handle) { return api().easy_perform(handle); }
inline void easy_cleanup(CURL* handle) { api().easy_cleanup(handle); }
inline const char* easy_strerror(CURLcode code) { return api().easy_strerror(code); }
inline CURLSH* share_init() { return api().share_init(); }
template <class T>
CURLSHcode share_setopt(CURLSH* share, CURLSHoption option, T value) {
  return api().share_setopt(share, option, value);
}
inline CURLSHcode share_cleanup(CURLSH* share) { return api().share_cleanup(share); }
inline curl_slist* slist_append(curl_slist* list, const char* text) { return api().slist_append(list, text); }
inline void slist_free_all(curl_slist* list) { api().slist_free_all(list); }

}  // namespace kiv::libcurl
