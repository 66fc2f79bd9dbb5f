// JSON in and out of the stand-in: outside text is parsed with its nesting bounded, and every
// answer is written with bytes that are not UTF-8 replaced, so one bad stored byte never turns a
// listing into an error.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kiv::standin {

inline constexpr int kMaxJsonDepth = 32;

// Parses outside JSON text (a request body, a token's claims) with nesting bounded to
// kMaxJsonDepth: writing JSON recurses once per level, so a body nested 100,000 deep would
// exhaust the stack. Invalid or too deeply nested text gives a discarded value (is_discarded()).
// Every area parses outside JSON through this, never with nlohmann::json::parse directly.
nlohmann::json parse_json(std::string_view text);

// The JSON text of a value, with any byte sequence that is not UTF-8 written as U+FFFD.
std::string dump_json(const nlohmann::json& value);

// Whether a Host header value names this machine's loopback ("127.0.0.1:8080", "localhost",
// "[::1]:80").
bool loopback_host_header(const std::string& host);

}  // namespace kiv::standin
