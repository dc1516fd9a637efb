// The tray status loop: once a second it polls the session (only when no
// command holds the Runtime), rewrites the menu when the session or the
// language changed, refreshes the tooltip and icon when what they show
// changed, and sends the Snapshot to the page as `core-state`.
//
// It is the only periodic caller of Runtime::poll. It never waits for the
// Runtime's mutex and holds it only around the poll. `run_forever` is the
// body of its own long-lived thread; `tick` is one pass (tests call it).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/platform/platform.h"
#include "shell/tray/tray_context.h"

namespace orvalo::shell {

inline constexpr std::chrono::seconds kTrayTickInterval{1};

class TrayStatusLoop {
 public:
  explicit TrayStatusLoop(TrayContext context) : context_(std::move(context)) {}

  // One tick; false when the Runtime was busy or poisoned and nothing was
  // updated or emitted.
  bool tick();

  // Sleeps a tick interval and ticks, for as long as the process runs.
  [[noreturn]] void run_forever();

 private:
  struct MenuShown {
    std::string locale;
    std::string status_text;
    bool connected = false;
    std::string mode;
    bool operator==(const MenuShown&) const = default;
  };
  struct IconShown {
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
    bool connected = false;
    std::string status_text;
    std::string upload_label;
    std::string download_label;
    bool operator==(const IconShown&) const = default;
  };

  TrayContext context_;
  std::optional<MenuShown> menu_;
  std::optional<IconShown> icon_;
};

}  // namespace orvalo::shell
