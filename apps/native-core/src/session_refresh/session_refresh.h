// One subscription refresh for the session controller.
//
// `refresh(url, helper)` downloads the subscription, expands its providers
// and node filters, builds the runtime configuration and its Profile (the
// controller closed: port 0, the placeholder secret, TUN off), and has the
// helper validate the configuration. It tells a failure of the first stage
// (download or expansion) from the later ones, because only a failed
// download lets the session fall back to its cache.
//
// `rebuild_profile(config)` runs the same generator on a cached
// configuration to get its Profile back (the configuration text it produces
// is discarded; the cached text is kept as stored).
//
// Blocking: the download (30 s per request chain, each provider likewise),
// the helper's validation (its own limit, and ours, see validate.h). Call
// from a worker thread. Calls share nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "records/profile.h"

namespace orvalo::session_refresh {

struct Refreshed {
  std::string config;  // exactly as validated
  Profile profile;
};

enum class Stage { download, build };

struct RefreshFailure {
  Stage stage;
  std::string message;
  bool operator==(const RefreshFailure&) const = default;
};

std::expected<Refreshed, RefreshFailure> refresh(const std::string& url,
                                                 const std::filesystem::path& helper);

std::expected<Profile, std::string> rebuild_profile(const std::string& config);

}  // namespace orvalo::session_refresh
