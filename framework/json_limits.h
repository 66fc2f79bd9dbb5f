// JSON from the page, bounded before it is parsed: writing, comparing and freeing a parsed value
// recurse once per level, so a message nested thousands deep would exhaust the stack.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace kiv::framework {

// Deepest nesting of arrays and objects a page message may have.
inline constexpr int kMaxMessageDepth = 64;

// Whether `text` nests arrays and objects no deeper than `max_depth` (brackets inside strings do
// not count). A scan of the text, without recursion.
bool json_nesting_within(std::string_view text, int max_depth = kMaxMessageDepth);

// Parses a page message: a discarded value when it is not JSON or nests deeper than `max_depth`.
nlohmann::json parse_page_message(std::string_view text, int max_depth = kMaxMessageDepth);

}  // namespace kiv::framework
