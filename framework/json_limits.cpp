/*
 * Bounds how deeply a page message nests by counting brackets in one flat pass, so that too deep a
 * text is discarded before the JSON parser sees it.
 */
#include "framework/json_limits.h"

namespace kiv::framework {

bool json_nesting_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if ((c == '[' || c == '{') && ++depth > max_depth) return false;
    else if (c == ']' || c == '}') --depth;
  }
  // Unbalanced text can pass too; the parser then discards it.
  return true;
}

nlohmann::json parse_page_message(std::string_view text, int max_depth) {
  if (!json_nesting_within(text, max_depth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace kiv::framework
