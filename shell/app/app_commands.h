// The application's command table: every native command the page may call.
//
// Each command is one `add` in `register_commands`; a new command is added
// there beside the others. Threads: main thread, before the platform runs.
#pragma once

#include "shell/app/app_state.h"
#include "shell/commands/command_table.h"
#include "shell/concurrency/thread_pool.h"
#include "shell/platform/platform.h"

namespace orvalo::shell {

// What command bodies may reach: the shared state, the platform (events,
// window, browser) and the blocking pool.
struct AppContext {
  Platform& platform;
  AppState& state;
  ThreadPool& blocking;
};

void register_commands(CommandTable& table, AppContext& app);

}  // namespace orvalo::shell
