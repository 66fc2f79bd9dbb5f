/*
 * Splits a URL with GLib's parser and lowercases the scheme and host, so that callers can compare
 * these by plain string equality.
 */
#include "framework/url.h"

#include <glib.h>

namespace kiv::framework {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
  std::string text(url);
  GError* err = nullptr;
  // Percent escapes stay as written, so a path holding %2F is not mistaken for one with a real
  // slash.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &err);
  if (!uri) {
    g_clear_error(&err);
    return std::nullopt;
  }
  ParsedUrl p;
  if (const char* s = g_uri_get_scheme(uri)) p.scheme = lower_ascii(s);
  if (const char* h = g_uri_get_host(uri)) p.host = lower_ascii(h);
  p.port = g_uri_get_port(uri);
  if (const char* path = g_uri_get_path(uri)) p.path = path;
  if (const char* q = g_uri_get_query(uri)) p.query = q;
  if (const char* f = g_uri_get_fragment(uri)) p.fragment = f;
  p.has_userinfo = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  return p;
}

}  // namespace kiv::framework
