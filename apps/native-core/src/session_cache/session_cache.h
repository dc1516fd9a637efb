// The per-account subscription cache: the last validated runtime
// configuration and session state of one account key, kept in one file in
// the core data folder so the last good subscription survives restarts and
// outages of the panel.
//
// The file is "<hex SHA-256 of the key>.json" holding a Cache record. The key
// is also stored in the record and compared on load, so a file that was
// copied or renamed cannot hand one account's configuration to another.
// Saving writes a temporary "<uuid>.tmp" beside it and renames it into place,
// so a failed save leaves the previous file as it was.
//
// The Runtime owns when these run (after a refresh, after a mode or exit
// change, on an account switch and as the download fallback). The functions
// hold no state; they block on local file work only. Thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "records/profile.h"
#include "records/snapshot.h"

namespace orvalo::session_cache {

// At most this much of a cache file is read; a longer file then fails to parse.
inline constexpr std::size_t kMaxCacheBytes = 24u * 1024 * 1024;

namespace message {
inline constexpr const char* kUnreadable = "无法读取订阅缓存";
inline constexpr const char* kDamaged = "订阅缓存损坏";
inline constexpr const char* kOtherAccount = "订阅缓存账号不匹配";
inline constexpr const char* kCannotEncode = "无法编码订阅缓存";
inline constexpr const char* kCannotSave = "无法保存订阅缓存";
inline constexpr const char* kCannotRemove = "无法清理订阅缓存";
}  // namespace message

// dir / "<64 hex digits>.json" for `owner` (its UTF-8 bytes).
std::filesystem::path cache_path(const std::filesystem::path& dir, const std::string& owner);

// Rebuilds the profile from a cached configuration text (the generator run
// with controller port 0, the placeholder secret and TUN off); its error is
// a user message.
using RebuildProfile = std::function<std::expected<Profile, std::string>(const std::string& config)>;

// Reads the cache of `owner`. No file (or one that cannot be opened): nullopt.
// Otherwise the record ready to apply: `config` exactly as stored, `owner`,
// and the stored Snapshot turned into a fresh "ready" state on the rebuilt
// profile (no session figures, TUN and system proxy off, the selection
// carried over by retained_selection; mode, error, refresh time and
// connectivity kept).
std::expected<std::optional<Cache>, std::string> load_cache(const std::filesystem::path& dir,
                                                            const std::string& owner,
                                                            const RebuildProfile& rebuild);

// Writes `cache` as the cache of `cache.owner` (folder made owner-only).
std::expected<void, std::string> save_cache(const std::filesystem::path& dir, const Cache& cache);

// Deletes the cache file of `owner` when it exists.
std::expected<void, std::string> remove_cache(const std::filesystem::path& dir,
                                              const std::string& owner);

// Carries an exit choice over to `profile`: the first group named `group`
// (or the only group when the profile has exactly one), and `node` when it is
// a member of that group and a node of the profile; empty strings otherwise.
std::pair<std::string, std::string> retained_selection(const Profile& profile,
                                                       const std::string& group,
                                                       const std::string& node);

}  // namespace orvalo::session_cache
