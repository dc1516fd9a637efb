#include "shell/platform/browser/request_guard.h"

#include <algorithm>

#include "shell/platform/common/desktop.h"

namespace orvalo::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool own_authority(std::string_view authority, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string value = lower(authority);
  return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
}

}  // namespace

std::string token_cookie_name(std::uint16_t port) {
  return "orvalo_token_" + std::to_string(port);
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semicolon = header.find(';');
    std::string_view pair = trim(header.substr(0, semicolon));
    header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim(pair.substr(0, equals)) == name) return std::string(trim(pair.substr(equals + 1)));
  }
  return std::nullopt;
}

Admission admit_request(const RequestFacts& facts, std::uint16_t port, std::string_view token) {
  if (!facts.peer_is_loopback) return Admission::kRefused;
  if (!facts.host || !own_authority(*facts.host, port)) return Admission::kRefused;
  if (facts.origin) {
    const std::string origin = lower(*facts.origin);
    if (!origin.starts_with("http://") || !own_authority(origin.substr(7), port)) {
      return Admission::kRefused;
    }
  }
  if (token.empty()) return Admission::kRefused;
  if (facts.header_token && same_secret(*facts.header_token, token)) return Admission::kAdmitted;
  if (facts.cookie) {
    if (auto value = cookie_value(*facts.cookie, token_cookie_name(port));
        value && same_secret(*value, token)) {
      return Admission::kAdmitted;
    }
  }
  if (facts.query_token && same_secret(*facts.query_token, token)) {
    return Admission::kAdmittedSetCookie;
  }
  return Admission::kRefused;
}

}  // namespace orvalo::shell
