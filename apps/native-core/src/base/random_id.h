// Random identifiers: version-4 UUIDs drawn from OpenSSL's generator.
//
// Used for temporary file names, helper socket names and session tokens, so
// they must be unpredictable. Both functions are thread-safe and never fail:
// should OpenSSL's generator refuse, the kernel's random source is used.
#pragma once

#include <string>

namespace orvalo::base {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower-case hexadecimal.
std::string uuid_v4();

// The same UUID form without hyphens: 32 lower-case hexadecimal digits.
std::string uuid_v4_simple();

}  // namespace orvalo::base
