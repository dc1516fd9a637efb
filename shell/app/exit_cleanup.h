// The orderly exit: stop latency tests, disconnect the session, then exit.
//
// Runs as a blocking-pool task (the disconnect waits for the helper). When
// the Runtime is poisoned or the disconnect fails, a windowed application
// stays running so the user can retry (the error shows in the session state
// and the window comes forward); a platform without a window has nobody to
// retry, so it exits with code 1 instead.
#pragma once

#include "shell/app/app_commands.h"

namespace orvalo::shell {

inline constexpr const char* kCleanupFailed = "Network cleanup failed; retry disconnect";

void exit_cleanup(AppContext& app);

}  // namespace orvalo::shell
