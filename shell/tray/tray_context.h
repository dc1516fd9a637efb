// What the tray's menu actions and status loop reach: the shared state the
// tray setup created, the tray itself and a few application facilities.
//
// The shared objects are the same ones the commands use. Every function
// member may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "shell/concurrency/guarded.h"
#include "shell/concurrency/thread_pool.h"
#include "shell/platform/platform.h"
#include "shell/probe_jobs/probe_jobs.h"
#include "shell/tray_copy/tray_locale.h"

namespace orvalo::shell {

struct TrayContext {
  std::shared_ptr<Guarded<Runtime>> core;
  std::shared_ptr<ProbeJobs> probes;
  std::shared_ptr<TrayLocale> locale;
  ThreadPool* blocking = nullptr;
  Tray* tray = nullptr;
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  // Shows and focuses the main window.
  std::function<void()> show;
  // Stops the API transport's proxy worker.
  std::function<void()> stop_api_proxy;
  // Ends the application with the code.
  std::function<void(int code)> exit;
};

}  // namespace orvalo::shell
