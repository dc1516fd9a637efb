#include "shell/desktop/desktop_tray.h"

#include <system_error>
#include <thread>

#include "shell/tray/tray_actions.h"
#include "shell/tray/tray_loop.h"
#include "shell/tray/tray_status.h"
#include "shell/tray_copy/tray_copy.h"

namespace orvalo::shell {

std::expected<std::unique_ptr<DesktopTray>, std::string> DesktopTray::start(Platform& platform,
                                                                            TrayContext context) {
  std::unique_ptr<DesktopTray> tray(new DesktopTray());
  std::string locale(kDefaultLocale);
  if (context.locale) {
    if (auto current = context.locale->get()) locale = *current;
  }
  // The menu handler gets its own copy of the context; `tray` is set on it
  // once the platform has built the icon.
  auto menu_context = std::make_shared<TrayContext>(context);
  auto built = platform.create_tray(initial_tray_menu(copy(locale)), std::string(kTrayTooltipStart),
                                    [menu_context](std::string id) { on_tray_menu(*menu_context, id); });
  if (!built) return std::unexpected(built.error());
  context.tray = *built;
  menu_context->tray = *built;
  tray->context_ = context;

  TrayStatusLoop loop(context);
  tray->stop_loop_ = loop.stopper();
  try {
    std::thread(
        [loop = std::move(loop)]() mutable { loop.run_forever(); })
        .detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("Cannot start the tray status loop: ") + error.what());
  }
  return tray;
}

DesktopTray::~DesktopTray() {
  if (stop_loop_) stop_loop_();
}

}  // namespace orvalo::shell
