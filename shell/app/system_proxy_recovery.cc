#include "shell/app/system_proxy_recovery.h"

#include "helper_process/child.h"

namespace orvalo::shell {

void restore_system_proxy_after_crash(const std::filesystem::path& helper) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(helper, ec)) return;
  // The handle is dropped at once; the reaper thread waits for the exit. A
  // helper that cannot be started changes nothing: the next session's helper
  // restores the record before it applies the proxy again.
  (void)helper_process::Child::spawn(helper, {"--restore-system-proxy"});
}

}  // namespace orvalo::shell
