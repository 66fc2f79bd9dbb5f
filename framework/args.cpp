/*
 * Reads typed arguments out of a command's invocation. Each reader looks the name up in the
 * argument object and throws CommandError when the value does not fit, which App::invoke turns
 * into the error text of the reply. They rely on args being an object, which invoke ensures.
 */
#include "framework/args.h"

namespace kiv::framework {

std::string argument_error_message(const std::string& command, const std::string& arg, const std::string& problem) {
  return "`" + command + "` got a bad `" + arg + "`: " + problem;
}

static const char* type_name(const nlohmann::json& v) { return v.type_name(); }

// A missing argument and an explicit null both give nullopt, while an empty string counts as a
// value.
std::optional<std::string> optional_string_arg(const Invocation& inv, const std::string& name) {
  auto it = inv.args.find(name);
  if (it == inv.args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw CommandError(argument_error_message(inv.command, name, std::string("needs text or null, not ") + type_name(*it)));
  return it->get<std::string>();
}

bool required_bool_arg(const Invocation& inv, const std::string& name) {
  auto it = inv.args.find(name);
  if (it == inv.args.end())
    throw CommandError(argument_error_message(inv.command, name, "it is missing"));
  if (!it->is_boolean())
    throw CommandError(argument_error_message(inv.command, name, std::string("needs true or false, not ") + type_name(*it)));
  return it->get<bool>();
}

// The reference points into `inv.args`, so it must not be kept beyond the invocation.
const nlohmann::json& required_object_arg(const Invocation& inv, const std::string& name) {
  auto it = inv.args.find(name);
  if (it == inv.args.end())
    throw CommandError(argument_error_message(inv.command, name, "it is missing"));
  if (!it->is_object())
    throw CommandError(argument_error_message(inv.command, name, std::string("needs an object, not ") + type_name(*it)));
  return *it;
}

uint64_t required_uint_arg(const Invocation& inv, const std::string& name) {
  auto it = inv.args.find(name);
  if (it == inv.args.end())
    throw CommandError(argument_error_message(inv.command, name, "it is missing"));
  // JSON integers may be stored as signed or unsigned, so a signed value is accepted when it is
  // not negative. 5 passes; -1 and 5.0 are refused.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
    throw CommandError(argument_error_message(inv.command, name, std::string("needs a whole number of zero or more, not ") + type_name(*it)));
  return it->get<uint64_t>();
}

}  // namespace kiv::framework
