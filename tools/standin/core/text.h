// Text limits that keep UTF-8 whole: a limit cuts before the character it would split.
#pragma once

#include <cstddef>
#include <string>

namespace kiv::standin {

// `text` cut to at most `max_bytes`, ending on a character boundary (the text is valid UTF-8, as
// every JSON string the core parses is).
inline std::string cut_utf8(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Back off the continuation bytes (10xxxxxx) of the character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace kiv::standin
