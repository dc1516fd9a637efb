// The session state shown to the user, and the per-account cache record.
//
// Plain values with deep copies; no locking. The Runtime hands out fresh
// copies so callers may keep and send them after releasing its lock.
//
// JSON form of a Snapshot: an object with all thirteen keys, always written,
// in field order; `profile` and `error` are null when absent. Reading (only
// the cache file reads one back) fills missing keys from the default Snapshot
// and drops unknown keys; a present key of the wrong type is an error.
// A Cache is {"config", "owner", "snapshot"}; all three keys are required.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"
#include "records/profile.h"

namespace orvalo {

// The six session phases.
namespace phase {
inline constexpr const char* kDisconnected = "disconnected";
inline constexpr const char* kReady = "ready";
inline constexpr const char* kConnecting = "connecting";
inline constexpr const char* kConnected = "connected";
inline constexpr const char* kDisconnecting = "disconnecting";
inline constexpr const char* kFailed = "failed";
}  // namespace phase

struct Snapshot {
  std::string phase = phase::kDisconnected;
  std::optional<Profile> profile;
  std::string selected;  // exit node; empty when none is chosen
  std::string group;     // exit group; empty when none is chosen
  std::string mode = "rule";
  std::uint64_t upload = 0;    // bytes per second
  std::uint64_t download = 0;  // bytes per second
  bool tun = false;
  bool system_proxy = false;
  Json stats = nullptr;  // null until a poll fills it
  std::optional<std::string> error;
  std::uint64_t updated_at = 0;  // seconds since the Unix epoch; 0 = never refreshed
  std::string connectivity = "unchecked";
  bool operator==(const Snapshot&) const = default;
};

Json to_json(const Snapshot& snapshot);
std::expected<Snapshot, std::string> snapshot_from_json(const Json& value);

struct Cache {
  std::string config;  // the validated runtime configuration text
  std::string owner;   // the account key the cache belongs to
  Snapshot snapshot;
  bool operator==(const Cache&) const = default;
};

Json to_json(const Cache& cache);
std::expected<Cache, std::string> cache_from_json(const Json& value);

}  // namespace orvalo
