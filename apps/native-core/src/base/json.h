// JSON for the native core: one value type and exception-free text edges.
//
// `Json` keeps insertion order, because the order of keys is part of the
// record formats (settings.json, cache files, event payloads). Parsing and
// writing never throw; callers turn a failure into their own user message.
// Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo {

using Json = nlohmann::ordered_json;

namespace base {

// Parses one complete JSON text; nullopt when it is not valid JSON (trailing
// garbage included).
std::optional<Json> parse_json(std::string_view text);

// Compact text of `value`; nullopt when it cannot be written (a string that
// is not valid UTF-8).
std::optional<std::string> dump_json(const Json& value);

// Typed reads of one member of an object for strict record readers.
// Each gives nullopt when `value` is not an object, the key is missing, or
// the member has another JSON type. `read_u64` accepts only non-negative
// integers (no fractions, no negative numbers).
const Json* member(const Json& value, std::string_view key);
std::optional<std::string> read_string(const Json& value, std::string_view key);
std::optional<bool> read_bool(const Json& value, std::string_view key);
std::optional<std::uint64_t> read_u64(const Json& value, std::string_view key);

// The unsigned integer held by `value`, if it is one (see read_u64).
std::optional<std::uint64_t> as_u64(const Json& value);

}  // namespace base
}  // namespace orvalo
