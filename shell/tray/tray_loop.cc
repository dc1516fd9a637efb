/*
 * Drives the tray from the session: a pass takes a Snapshot while briefly holding the Runtime,
 * turns it into texts, pushes to the tray only what differs from the last showing, and then emits
 * the Snapshot. The last showings belong to the loop object, while the stop flag sits in a shared
 * Control block that a stopper can reach from another thread. The Runtime is released before the
 * Control mutex is taken, so a pass never holds both.
 */
#include "shell/tray/tray_loop.h"

#include <thread>

#include "shell/tray/tray_status.h"
#include "shell/tray_copy/tray_copy.h"

namespace orvalo::shell {

bool TrayStatusLoop::tick() {
  Snapshot snapshot;
  {
    auto lock = context_.core->try_lock();
    if (!lock) return false;
    snapshot = (*lock)->poll();
  }

  // Held to the end of the pass, so a stopper blocks until the tray and emit calls are done. The
  // flag is read here because a stop may have arrived during the poll.
  std::lock_guard control(control_->mutex);
  if (control_->stopped) return false;

  std::string locale(kDefaultLocale);
  if (context_.locale) {
    if (auto current = context_.locale->get()) locale = *current;
  }
  const TrayCopy& texts = copy(locale);
  const bool connected = is_connected(snapshot);
  const std::string status = tray_status_text(snapshot, texts);

  Tray* tray = context_.tray;
  MenuShown menu{locale, status, connected, snapshot.mode};
  // An empty optional compares unequal to any value, so the first pass with a tray writes every
  // text.
  if (tray && menu_ != menu) {
    for (const auto& [id, text] : tray_menu_texts(texts, status, connected, snapshot.mode)) {
      tray->set_item_text(id, text);
    }
    menu_ = std::move(menu);
  }

  // Rates of a session that is not connected are stale; show zero.
  const std::uint64_t upload = connected ? snapshot.upload : 0;
  const std::uint64_t download = connected ? snapshot.download : 0;
  IconShown icon{upload,
                 download,
                 connected,
                 status,
                 std::string(texts.upload_label),
                 std::string(texts.download_label)};
  // The labels are part of the comparison so that a language change refreshes the tooltip even
  // when rates and status stay the same.
  if (tray && icon_ != icon) {
    tray->set_tooltip(tray_tooltip_text(texts, status, upload, download));
    tray->update_icon(TrayIconState{upload, download, connected, status});
    icon_ = std::move(icon);
  }

  if (context_.emit) context_.emit("core-state", to_json(snapshot));
  return true;
}

std::function<void()> TrayStatusLoop::stopper() const {
  // Captures the shared Control rather than `this`, so the callable stays valid if the loop object
  // is moved or destroyed.
  return [control = control_] {
    std::lock_guard lock(control->mutex);
    control->stopped = true;
  };
}

void TrayStatusLoop::run_forever() {
  for (;;) {
    {
      std::lock_guard lock(control_->mutex);
      if (control_->stopped) return;
    }
    std::this_thread::sleep_for(kTrayTickInterval);
    // An unexpected failure inside poll has poisoned the Runtime's mutex by
    // now; later ticks skip, and the loop itself must not end the process.
    try {
      tick();
    } catch (...) {
    }
  }
}

}  // namespace orvalo::shell
