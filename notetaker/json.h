// JSON as the note-taker speaks it: nlohmann's default object is a sorted map, so every object the
// engine writes keeps its keys in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kiv::notetaker {

using Json = nlohmann::json;

// A whole number that fits a signed 64-bit integer (negative ones included). 2.5, "3", 1e30 and
// 2^63 are not; 3.0 is, because JSON does not tell 3.0 from 3. A number that was not written as a
// plain integer counts only up to 2^53 in size, where doubles stop being exact.
std::optional<std::int64_t> whole_i64(const Json& v);

// Deepest nesting of arrays and objects that the note-taker accepts. Writing and comparing JSON
// recurse once per level, so a request nested thousands deep would exhaust the stack.
inline constexpr int kMaxJsonDepth = 64;

// Parses JSON text, refusing nesting deeper than `max_depth`. Invalid or too deep text gives a
// discarded value (is_discarded()); `too_deep`, when given, tells the two apart.
Json parse_bounded(std::string_view text, int max_depth = kMaxJsonDepth, bool* too_deep = nullptr);

// Whether an already parsed value nests no deeper than `max_depth` (checked without recursion).
bool within_depth(const Json& v, int max_depth = kMaxJsonDepth);

// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump_compact(const Json& v);

}  // namespace kiv::notetaker
