/*
 * Picks typed values out of a command's JSON arguments, testing each type before converting it so
 * that a wrong shape gives an empty result instead of an exception. The readers share no state and
 * can be called in any order.
 */
#include "shell/api_commands/api_arguments.h"

namespace orvalo::shell::api_args {

std::optional<std::string> string_arg(const nlohmann::ordered_json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::map<std::string, std::string>> headers_arg(const nlohmann::ordered_json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find("headers");
  if (found == args.end() || !found->is_object()) return std::nullopt;
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : found->items()) {
    // One value that is not a string rejects the whole object; no partial set of headers is
    // returned.
    if (!value.is_string()) return std::nullopt;
    headers.emplace(name, value.get<std::string>());
  }
  return headers;
}

std::optional<std::optional<std::string>> body_arg(const nlohmann::ordered_json& args) {
  // Arguments that are not an object count as having no body, whereas the other readers answer
  // nullopt for them.
  if (!args.is_object()) return std::optional<std::string>();
  const auto found = args.find("body");
  if (found == args.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_array()) return std::nullopt;
  std::string body;
  body.reserve(found->size());
  for (const auto& byte : *found) {
    if (!byte.is_number_integer()) return std::nullopt;
    // Parsed JSON holds non-negative integers as unsigned, so 255 is taken here and 256 refused,
    // while -1 goes to the signed branch. A float such as 1.0 has already been refused above.
    if (byte.is_number_unsigned()) {
      const auto value = byte.get<std::uint64_t>();
      if (value > 255) return std::nullopt;
      body.push_back(static_cast<char>(value));
    } else {
      const auto value = byte.get<std::int64_t>();
      if (value < 0 || value > 255) return std::nullopt;
      body.push_back(static_cast<char>(value));
    }
  }
  return std::optional<std::string>(std::move(body));
}

}  // namespace orvalo::shell::api_args
