/*
 * Converts bytes to base64 text and back; decoding can give nullopt.
 */
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kiv::framework {
std::string base64_encode(std::string_view data);
std::optional<std::string> base64_decode(std::string_view text);
}  // namespace kiv::framework
