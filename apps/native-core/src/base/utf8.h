// Checking that outside bytes are UTF-8 before they are read as text.
//
// Answers from the helper and files read back from disk must be whole UTF-8
// before the JSON reader sees them, so that a damaged byte is a refusal of
// ours rather than whatever the reader makes of it. Pure; any thread.
#pragma once

#include <string_view>

namespace orvalo::base {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequence at the end.
bool is_valid_utf8(std::string_view bytes);

}  // namespace orvalo::base
