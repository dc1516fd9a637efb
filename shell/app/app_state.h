// The state every command and the tray share, created once per run.
//
// Created in this order: the Runtime behind its mutex (data folder `core`),
// the ProbeJobs registry, the API transport behind its mutex (data folder
// `api-transport`), the TrayLocale read from `ui-locale.txt`. The controllers get the helper
// at `resources/orvalo-core-helper` inside the resource directory.
//
// Threads: create on the main thread before the platform runs; the members
// are shared by reference count and each guards itself. The Runtime's mutex
// is never held while the ProbeJobs or TrayLocale mutex is taken.
#pragma once

#include <filesystem>
#include <memory>

#include "shell/api_commands/api_transport_command.h"
#include "shell/commands/core_action.h"
#include "shell/probe_jobs/probe_jobs.h"
#include "shell/tray_copy/tray_locale.h"

namespace orvalo::shell {

struct AppState {
  SharedRuntime core;
  std::shared_ptr<ProbeJobs> probes;
  SharedTransport api;
  std::shared_ptr<TrayLocale> tray_locale;
};

std::filesystem::path helper_path(const std::filesystem::path& resource_dir);

AppState create_app_state(const std::filesystem::path& data_dir, const std::filesystem::path& resource_dir);

}  // namespace orvalo::shell
