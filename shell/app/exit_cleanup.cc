#include "shell/app/exit_cleanup.h"

namespace orvalo::shell {

void exit_cleanup(AppContext& app) {
  app.state.probes->cancel_all();
  Platform& platform = app.platform;
  {
    auto runtime = app.state.core->lock();
    if (!runtime) {
      if (!platform.has_window()) platform.exit(1);
      return;
    }
    if (auto stopped = (*runtime)->stop(); !stopped) {
      (*runtime)->set_error(kCleanupFailed);
      runtime.reset();
      if (!platform.has_window()) {
        platform.exit(1);
      } else {
        platform.run_on_main([&platform] { platform.show_window(); });
      }
      return;
    }
  }
  stop_api_proxy(*app.state.api);
  platform.exit(0);
}

}  // namespace orvalo::shell
