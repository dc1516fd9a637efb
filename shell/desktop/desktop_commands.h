// The desktop commands: `login_startup`, `open_app_login`,
// `open_checkout_payment` and `set_tray_locale`.
//
// `login_startup` is asynchronous (it does a little file work); the other
// three are synchronous and quick. Synchronous commands answer null on
// success. Main thread, before the platform runs.
#pragma once

#include <memory>

#include "shell/commands/command_table.h"
#include "shell/platform/platform.h"
#include "shell/tray_copy/tray_locale.h"

namespace orvalo::shell {

void register_desktop_commands(CommandTable& table, Platform& platform,
                               std::shared_ptr<TrayLocale> tray_locale);

}  // namespace orvalo::shell
