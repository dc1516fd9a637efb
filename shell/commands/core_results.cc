#include "shell/commands/core_results.h"

namespace orvalo::shell {

CommandResult json_result(const Json& value, const char* failure) {
  // The page receives text; a value that cannot become text must fail here,
  // with the record's own message, rather than at the bridge.
  if (!base::dump_json(value)) return std::unexpected(failure);
  return nlohmann::ordered_json(value);
}

}  // namespace orvalo::shell
