// The tray status loop: once a second it polls the session (only when no
// command holds the Runtime), rewrites the menu when the session or the
// language changed, refreshes the tooltip and icon when what they show
// changed, and sends the Snapshot to the page as `core-state`.
//
// It is the only periodic caller of Runtime::poll. It never waits for the
// Runtime's mutex and holds it only around the poll. `run_forever` is the
// body of its own long-lived thread; `tick` is one pass (tests call it).
// `stop` ends the loop's use of the tray and the page before the platform
// that owns them goes away at exit; a tick in progress finishes first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/platform/platform.h"
#include "shell/tray/tray_context.h"

namespace orvalo::shell {

inline constexpr std::chrono::seconds kTrayTickInterval{1};

class TrayStatusLoop {
 public:
  explicit TrayStatusLoop(TrayContext context)
      : context_(std::move(context)), control_(std::make_shared<Control>()) {}

  // Stops touching the tray and emitting, for good; waits for a tick that is
  // updating the tray to finish (the icon update's own time limit bounds it).
  // Any thread; also after the loop's object moved to its thread.
  std::function<void()> stopper() const;

  // One tick; false when the Runtime was busy or poisoned and nothing was
  // updated or emitted.
  bool tick();

  // Sleeps a tick interval and ticks, until stopped.
  void run_forever();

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

  struct Control {
    std::mutex mutex;
    bool stopped = false;
  };

  TrayContext context_;
  std::shared_ptr<Control> control_;
  std::optional<MenuShown> menu_;
  std::optional<IconShown> icon_;
};

}  // namespace orvalo::shell
