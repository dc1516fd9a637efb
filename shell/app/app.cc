#include "shell/app/app.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "shell/app/app_commands.h"
#include "shell/app/app_state.h"
#include "shell/app/exit_cleanup.h"
#include "shell/app/launch_options.h"
#include "shell/commands/command_table.h"
#include "shell/concurrency/thread_pool.h"
#include "shell/platform/stdio/stdio_platform.h"

namespace orvalo::shell {
namespace {

// Command entries only check arguments and hand work on, so a few threads
// suffice; blocking work gets a thread per waiting task, up to a cap far
// above what the page can keep busy.
constexpr std::size_t kWorkerThreads = 4;
constexpr std::size_t kMaxBlockingThreads = 64;

std::expected<std::unique_ptr<Platform>, std::string> make_platform(const LaunchOptions& options) {
  if (options.stdio) {
    auto platform = StdioPlatform::create_default();
    if (!platform) return std::unexpected(platform.error());
    return std::unique_ptr<Platform>(std::move(*platform));
  }
  return std::unexpected("This build has no window platform; run with --stdio");
}

}  // namespace

int run(int argc, char** argv) {
  const LaunchOptions options = parse_launch_options(std::vector<std::string>(argv + 1, argv + argc));
  auto platform = make_platform(options);
  if (!platform) {
    std::cerr << platform.error() << '\n';
    return 2;
  }

  // Declared after the platform so they end before it: their last replies
  // and events still reach a live platform.
  AppState state = create_app_state((*platform)->data_dir(), (*platform)->resource_dir());
  ThreadPool blocking(ThreadPool::growable(kMaxBlockingThreads));
  ThreadPool workers(ThreadPool::fixed(kWorkerThreads));
  AppContext app{**platform, state, blocking};
  CommandTable table(workers);
  register_commands(table, app);

  if (options.autostart) (*platform)->hide_window();

  PlatformHooks hooks;
  hooks.on_command = [&table](std::string name, nlohmann::json args, Reply reply) {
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
