/*
 * Turns the JSON library's failures into empty results. The typed reads share one path: member()
 * finds the key, then the stored type is checked before get(), so no value is converted from
 * another type.
 */
#include "base/json.h"

namespace orvalo::base {

std::optional<Json> parse_json(std::string_view text) {
  // allow_exceptions = false yields a "discarded" value instead of throwing.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  // The text "null" is not discarded: it gives a value holding null.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> dump_json(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  if (it == value.end()) return nullptr;
  // The pointer leads into `value` itself, so it must not outlive it or a change to it.
  return &*it;
}

std::optional<std::string> read_string(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> read_bool(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  if (found == nullptr || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::uint64_t> as_u64(const Json& value) {
  // The parser stores non-negative integers as unsigned; the signed branch serves values built in
  // code from a plain int.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_u64(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  if (found == nullptr) return std::nullopt;
  return as_u64(*found);
}

}  // namespace orvalo::base
