#include "session_refresh/session_refresh.h"

#include "helper_process/validate.h"
#include "subscription/download.h"
#include "subscription/materialize.h"
#include "subscription/normalize.h"

namespace orvalo::session_refresh {
namespace {

std::expected<subscription::Normalized, std::string> session_config(std::string_view text) {
  return subscription::normalize(text, 0, subscription::kSessionPlaceholderSecret, false);
}

}  // namespace

std::expected<Refreshed, RefreshFailure> refresh(const std::string& url,
                                                 const std::filesystem::path& helper) {
  auto text = subscription::download(url);
  if (!text) return std::unexpected(RefreshFailure{Stage::download, text.error()});
  auto expanded = subscription::materialize(*text);
  if (!expanded) return std::unexpected(RefreshFailure{Stage::download, expanded.error()});
  auto normalized = session_config(*expanded);
  if (!normalized) return std::unexpected(RefreshFailure{Stage::build, normalized.error()});
  if (auto valid = helper_process::validate(helper, normalized->config); !valid) {
    return std::unexpected(RefreshFailure{Stage::build, valid.error()});
  }
  return Refreshed{std::move(normalized->config), std::move(normalized->profile)};
}

std::expected<Profile, std::string> rebuild_profile(const std::string& config) {
  auto normalized = session_config(config);
  if (!normalized) return std::unexpected(normalized.error());
  return std::move(normalized->profile);
}

}  // namespace orvalo::session_refresh
