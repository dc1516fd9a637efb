// Turning core records into command results, with the message each record's
// serialisation failure answers. Pure functions; any thread.
#pragma once

#include <string>

#include "base/json.h"
#include "shell/platform/platform.h"

namespace orvalo::shell {

// `value` as a command result, or `failure` when it cannot be written as
// JSON text (a string that is not valid UTF-8).
CommandResult json_result(const Json& value, const char* failure);

}  // namespace orvalo::shell
