// Screening of subscription values for references to local files.
//
// The proxy core can read certificates, keys and other resources from local
// paths; a subscription comes from a remote panel and must never make it do
// so. `reject_paths` walks one YAML value depth-first in document order and
// fails at the first entry that names a file:
//   - `certificate`, `ca` or `ca-str` given as a string without an inline PEM
//     certificate: "订阅包含不允许的本机文件引用";
//   - `private-key` given as a string without an inline PEM block, except a
//     44-byte base64 key in a mapping of `type: wireguard`:
//     "订阅私钥必须为内联内容";
//   - any key of at least five bytes ending in `-path`, whatever its value:
//     "订阅包含不允许的文件路径参数".
// Only keys and the values of those four keys are looked at; rule strings and
// other scalars are not interpreted. The value is not changed.
//
// Pure function; any thread. Recursion depth is that of the document, which
// the YAML layer bounds.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "subscription/yaml_document.h"

namespace orvalo::subscription {

std::expected<void, std::string> reject_paths(fy_node* value);

// The same screening of a mapping as if its entry `skipped_key` were absent
// (a provider is screened without its own `path`, which is rewritten).
std::expected<void, std::string> reject_paths_without(fy_node* mapping, std::string_view skipped_key);

}  // namespace orvalo::subscription
