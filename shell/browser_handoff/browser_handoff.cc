#include "shell/browser_handoff/browser_handoff.h"

#include <algorithm>

#include "url/url.h"

namespace orvalo::shell {
namespace {

constexpr std::size_t kLoginRequestIdLength = 36;

bool valid_request_id(std::string_view id) {
  return id.size() == kLoginRequestIdLength && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == '-';
         });
}

}  // namespace

std::expected<std::string, std::string> app_login_address(std::string_view origin,
                                                          std::string_view id) {
  auto parsed = url::Url::parse(origin);
  if (!parsed) return std::unexpected(std::string("Invalid login origin"));
  const std::string invalid = "Invalid login request";
  if (parsed->scheme() != "https" || parsed->host().empty()) return std::unexpected(invalid);
  // Byte equality with the normalised origin rules out paths (even "/"),
  // queries, fragments, user names, an explicit :443 and any host that is not
  // already lower-case ASCII.
  if (origin != parsed->origin()) return std::unexpected(invalid);
  if (!valid_request_id(id)) return std::unexpected(invalid);
  // The identifier is hexadecimal digits and hyphens, which form encoding
  // leaves as they are.
  return parsed->origin() + "/app-authorize/?id=" + std::string(id);
}

std::expected<void, std::string> open_app_login(std::string_view origin, std::string_view id,
                                                const UrlOpener& open) {
  auto address = app_login_address(origin, id);
  if (!address) return std::unexpected(address.error());
  if (!open(*address)) return std::unexpected(std::string("Could not open the login page"));
  return {};
}

std::expected<std::string, std::string> checkout_payment_address(std::string_view url) {
  const std::string invalid = "Invalid payment URL";
  auto parsed = url::Url::parse(url);
  if (!parsed) return std::unexpected(invalid);
  if (parsed->scheme() != "https" || parsed->host().empty() || parsed->has_credentials()) {
    return std::unexpected(invalid);
  }
  return parsed->serialize();
}

std::expected<void, std::string> open_checkout_payment(std::string_view url,
                                                       const UrlOpener& open) {
  auto address = checkout_payment_address(url);
  if (!address) return std::unexpected(address.error());
  if (!open(*address)) return std::unexpected(std::string("Could not open the payment page"));
  return {};
}

}  // namespace orvalo::shell
