/*
 * Turns UTF-8 into Unicode scalars and back and classifies characters through GLib, each call
 * standing alone with no shared state.
 */
#include <glib.h>

#include "notetaker/platform/text.h"

namespace kiv::notetaker::text {

std::u32string to_scalars(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  glong n = 0;
  // This decoder does no checking of its own, so it must be given the repaired copy; -1 reads up
  // to the terminating NUL.
  gunichar* ucs = g_utf8_to_ucs4_fast(valid, -1, &n);
  std::u32string out(reinterpret_cast<char32_t*>(ucs), static_cast<size_t>(n));
  g_free(ucs);
  g_free(valid);
  return out;
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  char buf[8];
  for (char32_t c : s) out.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}
bool is_space(char32_t c) { return g_unichar_isspace(c); }
bool is_alnum(char32_t c) { return g_unichar_isalnum(c); }
char32_t to_lower(char32_t c) { return g_unichar_tolower(c); }

}  // namespace kiv::notetaker::text
