#include "helper_process/system_proxy_restore.h"

#include "helper_process/child.h"

namespace orvalo::helper_process {

void restore_system_proxy(const std::filesystem::path& helper) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(helper, ec)) return;
  // The handle is dropped at once; the reaper thread waits for the exit. A
  // helper that cannot be started changes nothing: the next session's helper
  // restores the record before it applies the proxy again.
  (void)Child::spawn(helper, {"--restore-system-proxy"});
}

}  // namespace orvalo::helper_process
