// SHA-256 digests in lower-case hexadecimal (cache file names, account keys).
// Thread-safe; never fails for in-memory input.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::base {

// The 64 lower-case hexadecimal digits of SHA-256 over `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace orvalo::base
