// Reading the api_transport command's JSON arguments.
//
// Each reader answers nullopt for a value of the wrong shape; the command
// turns that into API_PROXY_REQUEST_INVALID. Plain functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::shell::api_args {

// The string member `key` of `args`; nullopt when absent or not a string.
std::optional<std::string> string_arg(const nlohmann::ordered_json& args, std::string_view key);

// `headers`: an object whose values are all strings (required).
std::optional<std::map<std::string, std::string>> headers_arg(const nlohmann::ordered_json& args);

// `body`: an array of integers 0–255 as bytes. Absent or null means no body
// (an engaged outer optional holding nullopt); anything else malformed is
// nullopt.
std::optional<std::optional<std::string>> body_arg(const nlohmann::ordered_json& args);

}  // namespace orvalo::shell::api_args
