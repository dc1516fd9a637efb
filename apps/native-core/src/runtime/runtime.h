// Runtime: the session controller.
//
// Owns everything a proxy session needs: the current Snapshot, the account
// key of the loaded subscription, the validated runtime configuration, the
// helper's path, the core data folder and the open control connection to the
// helper. Every operation returns a fresh copy of its result (usually the
// Snapshot) or one user message; nothing hands out references into the
// controller.
//
// Threads: Runtime has no locking of its own. The shell shares exactly one
// instance behind one mutex and calls every operation with that mutex held,
// on a blocking-pool thread; operations block on file, process and socket
// work within the time limits documented where each is set. Destroying the
// Runtime runs `stop` and ignores its result, so a connected helper is told
// to stop when the application exits.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "records/profile.h"
#include "records/service_status.h"
#include "records/snapshot.h"
#include "control/connection.h"
#include "runtime/probe.h"
#include "settings/core_settings.h"

namespace orvalo {

using SnapshotResult = std::expected<Snapshot, std::string>;

class Runtime {
 public:
  // The controller of a fresh application: default Snapshot, no account, no
  // configuration, no session. Does no input or output. `helper` is the
  // helper executable, `dir` the core data folder (created owner-only on the
  // first write).
  Runtime(std::filesystem::path helper, std::filesystem::path dir);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // --- lifecycle ---
  // Downloads, screens and validates the subscription at `url` for the
  // account key `owner` and makes the Snapshot "ready".
  SnapshotResult prepare(const std::string& url, const std::string& owner);
  // Starts a session in TUN mode or user mode (system proxy forced off with TUN).
  SnapshotResult start_session(bool tun, bool system_proxy);
  // Never fails: without a session it only refreshes `stats`.
  Snapshot poll();
  SnapshotResult stop();
  // Stops, deletes the account's cache file and forgets everything.
  SnapshotResult clear();

  // --- controls ---
  SnapshotResult mode(const std::string& mode);
  SnapshotResult choose(const std::string& group, const std::string& node);
  std::expected<Json, std::string> connections();
  std::expected<Json, std::string> close_connection(const std::string& id);
  SnapshotResult set_lan(bool allowed);
  SnapshotResult network(bool tun, bool system_proxy) { return start_session(tun, system_proxy); }
  SnapshotResult connect_with_tun(bool tun) { return start_session(tun, !tun); }
  ServiceStatus service_status();
  std::expected<ServiceStatus, std::string> manage_service(bool install);

  // --- settings ---
  // The stored settings, or the defaults when none are stored; never writes.
  std::expected<CoreSettings, std::string> settings() const;
  // Validates and stores `settings`; refused while a session is open.
  std::expected<CoreSettings, std::string> save_settings(const CoreSettings& settings);

  // --- latency probes ---
  // Copies what a probe of `names` needs so it can run without the lock.
  std::expected<ProbeTask, std::string> probe_task(const std::vector<std::string>& names) const;

  // Places a message for the user in the Snapshot (the exit cleanup uses it
  // when the disconnect failed).
  void set_error(std::string message) { snapshot_.error = std::move(message); }

  // Read access for the tray and tests.
  const Snapshot& snapshot() const { return snapshot_; }
  bool connected() const { return control_.has_value(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  // One request on the session's control connection. A broken channel closes
  // the connection and fails the session; a refusal changes nothing.
  std::expected<Json, std::string> rpc(const Json& request);
  // Saves the Cache of the loaded configuration; nothing without one.
  std::expected<void, std::string> save_cache();
  // Loads the cache of `owner` when it has one; changes nothing on failure.
  std::expected<void, std::string> load_cache(const std::string& owner);

  Snapshot snapshot_;
  std::string owner_;                     // account key; empty when nothing is loaded
  std::filesystem::path helper_;          // resources/orvalo-core-helper
  std::filesystem::path dir_;             // <data dir>/core
  std::optional<std::string> config_;     // the validated runtime configuration
  std::optional<control::Connection> control_;  // present exactly while a session exists
};

}  // namespace orvalo
