// The Unicode text handling the transcript clean-up needs, from GLib on Linux and from the system
// on Windows.
#pragma once

#include <string>
#include <string_view>

namespace kiv::notetaker::text {

// The text as Unicode scalars; each byte of an invalid UTF-8 sequence becomes U+FFFD.
std::u32string to_scalars(std::string_view utf8);
std::string to_utf8(const std::u32string& scalars);
bool is_valid_utf8(std::string_view bytes);
bool is_space(char32_t c);
bool is_alnum(char32_t c);
char32_t to_lower(char32_t c);

}  // namespace kiv::notetaker::text
