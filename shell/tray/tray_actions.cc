#include "shell/tray/tray_actions.h"

namespace orvalo::shell {
namespace {

void emit_snapshot(const TrayContext& context, const Snapshot& snapshot) {
  if (context.emit) context.emit("core-state", to_json(snapshot));
}

void show(const TrayContext& context) {
  if (context.show) context.show();
}

}  // namespace

void on_tray_menu(const TrayContext& context, const std::string& id) {
  if (id == "toggle") {
    // The page owns the subscription and the user's choices, so it runs the
    // connect or disconnect flow; the tray only asks for it.
    show(context);
    if (context.emit) context.emit("core-toggle", nullptr);
    return;
  }
  if (id == "show") {
    show(context);
    return;
  }
  if (!context.blocking) return;
  context.blocking->submit([context, id] { run_tray_menu_task(context, id); });
}

void run_tray_menu_task(const TrayContext& context, const std::string& id) {
  if (id == "quit" && context.probes) context.probes->cancel_all();
  auto lock = context.core->lock();
  if (!lock) return;
  Runtime& runtime = **lock;
  SnapshotResult result;
  if (id == "rule" || id == "global" || id == "direct") {
    result = runtime.mode(id);
  } else if (id == "quit") {
    result = runtime.stop();
    if (result) {
      lock.reset();
      if (context.stop_api_proxy) context.stop_api_proxy();
      if (context.exit) context.exit(0);
      return;
    }
  } else {
    return;
  }
  if (!result) {
    runtime.set_error(result.error());
    show(context);
  }
  // Emitting with the lock held keeps this Snapshot ahead of any later
  // change; the emit never calls back into the Runtime.
  emit_snapshot(context, runtime.snapshot());
}

void run_exit_cleanup(const TrayContext& context) {
  if (context.probes) context.probes->cancel_all();
  auto lock = context.core->lock();
  if (!lock) return;
  Runtime& runtime = **lock;
  auto stopped = runtime.stop();
  if (!stopped) {
    runtime.set_error(std::string(kNetworkCleanupFailed));
    const Snapshot snapshot = runtime.snapshot();
    lock.reset();
    show(context);
    emit_snapshot(context, snapshot);
    return;
  }
  lock.reset();
  if (context.stop_api_proxy) context.stop_api_proxy();
  if (context.exit) context.exit(0);
}

}  // namespace orvalo::shell
