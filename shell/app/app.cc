#include "shell/app/app.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "helper_process/system_proxy_restore.h"
#include "shell/app/app_commands.h"
#include "shell/app/app_state.h"
#include "shell/app/exit_cleanup.h"
#include "shell/app/launch_options.h"
#include "shell/commands/command_table.h"
#include "shell/concurrency/thread_pool.h"
#include "shell/desktop/desktop_commands.h"
#include "shell/desktop/desktop_platform.h"
#include "shell/desktop/desktop_tray.h"
#include "shell/platform/stdio/stdio_platform.h"

namespace orvalo::shell {
namespace {

// Command entries only check arguments and hand work on, so a few threads
// suffice; blocking work gets a thread per waiting task, up to a cap far
// above what the page can keep busy.
constexpr std::size_t kWorkerThreads = 4;
constexpr std::size_t kMaxBlockingThreads = 64;

std::expected<std::unique_ptr<Platform>, std::string> make_platform(
    const LaunchOptions& options, const std::vector<std::string>& arguments) {
  if (options.stdio) {
    auto platform = StdioPlatform::create_default();
    if (!platform) return std::unexpected(platform.error());
    return std::unique_ptr<Platform>(std::move(*platform));
  }
  auto desktop = parse_desktop_options(arguments);
  if (!desktop) return std::unexpected(desktop.error());
  return make_desktop_platform(*desktop);
}

}  // namespace

int run(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const LaunchOptions options = parse_launch_options(arguments);
  auto platform = make_platform(options, arguments);
  if (!platform) {
    std::cerr << platform.error() << '\n';
    return 2;
  }
  // A second launch handed over to the running copy, which shows its window.
  if ((*platform)->forwarded_to_running_instance()) return 0;

  // Declared after the platform so they end before it: their last replies
  // and events still reach a live platform.
  AppState state = create_app_state((*platform)->data_dir(), (*platform)->resource_dir());
  // A system proxy left on by a helper that was killed (with or without this
  // application) is switched back before the user connects again.
  helper_process::restore_system_proxy(helper_path((*platform)->resource_dir()));
  ThreadPool blocking(ThreadPool::growable(kMaxBlockingThreads));
  ThreadPool workers(ThreadPool::fixed(kWorkerThreads));
  AppContext app{**platform, state, blocking};
  CommandTable table(workers);
  register_commands(table, app);
  register_desktop_commands(table, **platform, state.tray_locale);

  // The tray and its status loop belong to the desktop platforms; the line
  // protocol has neither. Declared after the pools, so the loop stops using
  // the tray and the page first when the run ends.
  std::unique_ptr<DesktopTray> tray;
  if (!options.stdio) {
    Platform& desktop = **platform;
    TrayContext context;
    context.core = state.core;
    context.probes = state.probes;
    context.locale = state.tray_locale;
    context.blocking = &blocking;
    context.emit = [&desktop](std::string_view event, const nlohmann::ordered_json& payload) {
      desktop.emit(event, payload);
    };
    context.show = [&desktop] { desktop.run_on_main([&desktop] { desktop.show_window(); }); };
    context.exit = [&desktop](int code) { desktop.exit(code); };
    context.stop_api_proxy = [api = state.api] { stop_api_proxy(*api); };
    auto started = DesktopTray::start(desktop, std::move(context));
    if (!started) {
      std::cerr << started.error() << '\n';
      return 2;
    }
    tray = std::move(*started);
  }

  if (options.autostart) (*platform)->hide_window();

  PlatformHooks hooks;
  hooks.on_command = [&table](std::string name, nlohmann::ordered_json args, Reply reply) {
    table.dispatch(name, std::move(args), std::move(reply));
  };
  hooks.on_exit_requested = [&app] { app.blocking.submit([&app] { exit_cleanup(app); }); };
  hooks.on_reopen = [&platform] { (*platform)->show_window(); };
  const int code = (*platform)->run(std::move(hooks));

  workers.shutdown();
  blocking.shutdown();
  return code;
}

}  // namespace orvalo::shell
