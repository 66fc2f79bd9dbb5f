// JSON as the note-taker speaks it: nlohmann's default object is a sorted map, so every object the
// engine writes keeps its keys in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace kiv::notetaker {

using Json = nlohmann::json;

// A whole number that fits a signed 64-bit integer (negative ones included). 2.5, "3", 1e30 and
// 2^63 are not; 3.0 is, because JSON does not tell 3.0 from 3.
std::optional<std::int64_t> whole_i64(const Json& v);

// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump_compact(const Json& v);

}  // namespace kiv::notetaker
