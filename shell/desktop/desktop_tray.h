// The tray setup of a run: the tray icon with its menu in the language the
// user chose last, the menu's actions, and the status loop on a thread of
// its own.
//
// The shared state (Runtime, ProbeJobs, TrayLocale) is created before, by the
// application's state setup, in its fixed order. Destroying the DesktopTray
// stops the status loop's use of the tray and page, so the platform can go
// after it. Main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/tray/tray_context.h"

namespace orvalo::shell {

class DesktopTray {
 public:
  // `context.tray` is filled in here; the other members come from the caller.
  static std::expected<std::unique_ptr<DesktopTray>, std::string> start(Platform& platform,
                                                                        TrayContext context);
  ~DesktopTray();

  const TrayContext& context() const { return context_; }

 private:
  DesktopTray() = default;
  TrayContext context_;
  std::function<void()> stop_loop_;
};

}  // namespace orvalo::shell
