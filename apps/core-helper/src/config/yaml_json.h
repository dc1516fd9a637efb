// Turns a YAML document (the runtime configuration, rule-provider files) into
// an insertion-ordered JSON value, so that every later check and every
// outbound factory works on one simple tree. Plain scalars take the YAML 1.2
// core schema types (null, booleans, integers, floats); quoted scalars and
// "!!str" stay strings; anchors, aliases and merge keys are resolved.
// Pure function; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace orvalo::helper {

std::expected<nlohmann::ordered_json, std::string> yaml_to_json(std::string_view text);

}  // namespace orvalo::helper
