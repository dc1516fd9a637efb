// Saving the loaded subscription's cache (the file format and its rules
// live in the session_cache module).
#include "runtime/runtime.h"
#include "session_cache/session_cache.h"

namespace orvalo {

std::expected<void, std::string> Runtime::save_cache() {
  if (!config_) return {};
  return session_cache::save_cache(dir_, Cache{*config_, owner_, snapshot_});
}

}  // namespace orvalo
