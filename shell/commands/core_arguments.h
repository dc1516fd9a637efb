// How core_action reads its operation arguments.
//
// The page sends strings and flags inside one JSON value `args`. A string
// argument is the value under its key when that is a JSON string, otherwise
// "" (no error: the called method judges the empty value). A flag is true
// only for the JSON string "true"; JSON true, "True", "1" and a missing key
// are false. Pure functions; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalo::shell {

std::string string_arg(const nlohmann::ordered_json& args, std::string_view key);
bool flag_arg(const nlohmann::ordered_json& args, std::string_view key);

// The probe identifier under `id`: 1 to 128 bytes, each an ASCII letter,
// digit or "-". nullopt for anything else.
std::optional<std::string> probe_id_arg(const nlohmann::ordered_json& args);

// The node names under `nodes`: a JSON array of strings (possibly empty).
std::optional<std::vector<std::string>> probe_nodes_arg(const nlohmann::ordered_json& args);

// "single-" and the nanoseconds since the Unix epoch (0 before the epoch).
std::string single_probe_id(std::chrono::system_clock::time_point now);

}  // namespace orvalo::shell
