/*
 * Wraps GLib's base64 routines in std::string, freeing GLib's buffers once they are copied.
 */
#include "framework/base64.h"

#include <glib.h>

namespace kiv::framework {

std::string base64_encode(std::string_view data) {
  gchar* s = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out(s);
  g_free(s);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // GLib's decoder skips characters outside the alphabet, so they are refused here first: a stray
  // space gives nullopt.
  for (char c : text)
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r')) return std::nullopt;
  std::string copy(text);
  gsize len = 0;
  guchar* d = g_base64_decode(copy.c_str(), &len);
  std::string out(reinterpret_cast<char*>(d), len);
  g_free(d);
  return out;
}

}  // namespace kiv::framework
