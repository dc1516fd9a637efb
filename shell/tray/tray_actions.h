// The tray menu's actions and the orderly disconnect-then-quit.
//
// `on_tray_menu` is the menu handler: it runs on the main thread and never
// blocks; `toggle` and `show` are answered there, everything else becomes a
// task on the blocking pool, which waits for the Runtime's mutex.
// `disconnect_and_exit` is the shared ending of the tray's quit item and the
// application's exit requests: cancel latency tests, stop the session, stop
// the API proxy worker, exit with code 0 — or, when the disconnect fails,
// keep running with the failure in the Snapshot and the window shown.
#pragma once

#include <string>
#include <string_view>

#include "shell/tray/tray_context.h"

namespace orvalo::shell {

inline constexpr std::string_view kNetworkCleanupFailed = "Network cleanup failed; retry disconnect";

// Main thread.
void on_tray_menu(const TrayContext& context, const std::string& id);

// The blocking part of a menu choice (rule, global, direct, quit); a
// blocking-pool thread, or a test's.
void run_tray_menu_task(const TrayContext& context, const std::string& id);

// The application's exit cleanup (a blocking-pool thread). When the Runtime's
// mutex is poisoned nothing happens and the application keeps running.
void run_exit_cleanup(const TrayContext& context);

}  // namespace orvalo::shell
