// Typed reading of a command's arguments. A wrong type fails the command with an error that names
// the argument and the command.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace kiv::framework {

std::string argument_error_message(const std::string& command, const std::string& arg, const std::string& problem);

// Absent or null gives nullopt; a text gives the text; anything else fails the command.
std::optional<std::string> optional_string_arg(const Invocation& inv, const std::string& name);
// Must be present and boolean.
bool required_bool_arg(const Invocation& inv, const std::string& name);
// Must be present and an object.
const nlohmann::json& required_object_arg(const Invocation& inv, const std::string& name);
// Must be present and a non-negative integer.
uint64_t required_uint_arg(const Invocation& inv, const std::string& name);

}  // namespace kiv::framework
