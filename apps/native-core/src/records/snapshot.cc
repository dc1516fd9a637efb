#include "records/snapshot.h"

namespace orvalo {
namespace {

std::unexpected<std::string> bad(std::string_view record, std::string_view key) {
  return std::unexpected(std::string(record) + ": mistyped key " + std::string(key));
}

// Reads an optional member into `out`: a missing key keeps the default, a
// present one must have the expected type.
bool take_string(const Json& value, std::string_view key, std::string& out) {
  const Json* found = base::member(value, key);
  if (found == nullptr) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

bool take_bool(const Json& value, std::string_view key, bool& out) {
  const Json* found = base::member(value, key);
  if (found == nullptr) return true;
  if (!found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

bool take_u64(const Json& value, std::string_view key, std::uint64_t& out) {
  const Json* found = base::member(value, key);
  if (found == nullptr) return true;
  auto number = base::as_u64(*found);
  if (!number) return false;
  out = *number;
  return true;
}

}  // namespace

Json to_json(const Snapshot& snapshot) {
  Json out = Json::object();
  out["phase"] = snapshot.phase;
  out["profile"] = snapshot.profile ? to_json(*snapshot.profile) : Json(nullptr);
  out["selected"] = snapshot.selected;
  out["group"] = snapshot.group;
  out["mode"] = snapshot.mode;
  out["upload"] = snapshot.upload;
  out["download"] = snapshot.download;
  out["tun"] = snapshot.tun;
  out["system_proxy"] = snapshot.system_proxy;
  out["stats"] = snapshot.stats;
  out["error"] = snapshot.error ? Json(*snapshot.error) : Json(nullptr);
  out["updated_at"] = snapshot.updated_at;
  out["connectivity"] = snapshot.connectivity;
  return out;
}

std::expected<Snapshot, std::string> snapshot_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("snapshot: not an object");
  Snapshot snapshot;
  if (!take_string(value, "phase", snapshot.phase)) return bad("snapshot", "phase");
  if (const Json* profile = base::member(value, "profile"); profile != nullptr && !profile->is_null()) {
    auto read = profile_from_json(*profile);
    if (!read) return std::unexpected(read.error());
    snapshot.profile = std::move(*read);
  }
  if (!take_string(value, "selected", snapshot.selected)) return bad("snapshot", "selected");
  if (!take_string(value, "group", snapshot.group)) return bad("snapshot", "group");
  if (!take_string(value, "mode", snapshot.mode)) return bad("snapshot", "mode");
  if (!take_u64(value, "upload", snapshot.upload)) return bad("snapshot", "upload");
  if (!take_u64(value, "download", snapshot.download)) return bad("snapshot", "download");
  if (!take_bool(value, "tun", snapshot.tun)) return bad("snapshot", "tun");
  if (!take_bool(value, "system_proxy", snapshot.system_proxy)) return bad("snapshot", "system_proxy");
  if (const Json* stats = base::member(value, "stats"); stats != nullptr) snapshot.stats = *stats;
  if (const Json* error = base::member(value, "error"); error != nullptr && !error->is_null()) {
    if (!error->is_string()) return bad("snapshot", "error");
    snapshot.error = error->get<std::string>();
  }
  if (!take_u64(value, "updated_at", snapshot.updated_at)) return bad("snapshot", "updated_at");
  if (!take_string(value, "connectivity", snapshot.connectivity)) return bad("snapshot", "connectivity");
  return snapshot;
}

Json to_json(const Cache& cache) {
  Json out = Json::object();
  out["config"] = cache.config;
  out["owner"] = cache.owner;
  out["snapshot"] = to_json(cache.snapshot);
  return out;
}

std::expected<Cache, std::string> cache_from_json(const Json& value) {
  auto config = base::read_string(value, "config");
  if (!config) return std::unexpected("cache: missing or mistyped key config");
  auto owner = base::read_string(value, "owner");
  if (!owner) return std::unexpected("cache: missing or mistyped key owner");
  const Json* snapshot = base::member(value, "snapshot");
  if (snapshot == nullptr) return std::unexpected("cache: missing key snapshot");
  auto read = snapshot_from_json(*snapshot);
  if (!read) return std::unexpected(read.error());
  return Cache{std::move(*config), std::move(*owner), std::move(*read)};
}

}  // namespace orvalo
