// policy.json: the last policy fetched for a deployment, kept for 24 hours.
//
// The file holds {"deployment":…, "saved_at":…, "policy":{…}}. `deployment`
// is the deployment identity (SHA-256 of the origin's URL text, a zero byte
// and the map token), so a file written for one deployment is never adopted
// by another. The file is replaced by rename, so a reader never sees half of
// it.
//
// Not synchronised: the transport's mutex serialises callers. Local file
// calls only, no time limit needed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api_transport/records.h"
#include "url/url.h"

namespace orvalo::api_transport::cache {

inline constexpr const char* kFileName = "policy.json";
// A policy lives this long after it was fetched.
inline constexpr std::uint64_t kLifetimeSeconds = 86400;
inline constexpr std::size_t kMaxFileBytes = 65536;

// The deployment identity, 64 lower-case hexadecimal digits.
std::string deployment(const url::Url& origin, std::string_view map_token);

// Seconds since the Unix epoch; 0 before the epoch.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

struct Loaded {
  Policy policy;
  std::chrono::seconds remaining;
};

// The cached policy of this deployment if the file is readable, well formed,
// written for this deployment and at most 24 hours old; otherwise nothing.
std::optional<Loaded> load(const std::filesystem::path& data_dir, const url::Url& origin,
                           std::string_view map_token, std::chrono::system_clock::time_point now);

// Writes the file for this deployment with `now` as its time. Errors: the
// private-file messages, or API_PROXY_SAVE_FAILED.
std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const url::Url& origin, std::string_view map_token,
                                      const Policy& policy,
                                      std::chrono::system_clock::time_point now);

// Deletes the file; errors are ignored.
void remove(const std::filesystem::path& data_dir);

}  // namespace orvalo::api_transport::cache
