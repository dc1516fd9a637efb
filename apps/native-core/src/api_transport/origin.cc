/*
 * Decides which deployment URLs are acceptable and builds request URLs beneath them.
 * validate_origin parses and vets the deployment, using is_loopback_host to settle whether plain
 * http may pass. bound_url then checks a caller's path, joins it as text through joined_url and
 * compares the parsed result with the deployment.
 */
#include "api_transport/origin.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "api_transport/codes.h"

namespace orvalo::api_transport {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (equals_ignoring_case(host, "localhost")) return true;

  // inet_pton needs a terminated string, which a string_view doesn't promise. It accepts only full
  // dotted quads, so a short form such as "127.1" isn't taken as loopback.
  const std::string text(host);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 0, 1};
    if (bytes == kLoopback) return true;
    static constexpr std::array<unsigned char, 12> kMappedPrefix{0, 0, 0, 0, 0,    0,
                                                                 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0 &&
           bytes[12] == 127;
  }
  return false;
}

std::expected<url::Url, std::string> validate_origin(std::string_view text) {
  // A '#' anywhere starts a fragment, an empty one included (which the
  // parser does not keep).
  if (text.find('#') != std::string_view::npos) return std::unexpected(code::kOriginInvalid);
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(code::kOriginInvalid);
  const url::Url& origin = *parsed;
  const bool scheme_ok =
      origin.scheme() == "https" || (origin.scheme() == "http" && is_loopback_host(origin.host()));
  if (!scheme_ok || origin.host().empty() || origin.has_credentials() || origin.has_query() ||
      origin.has_fragment()) {
    return std::unexpected(code::kOriginInvalid);
  }
  return parsed;
}

std::string joined_url(const url::Url& deployment, std::string_view path) {
  std::string base = deployment.serialize();
  while (!base.empty() && base.back() == '/') base.pop_back();
  base += path;
  return base;
}

std::expected<url::Url, std::string> bound_url(const url::Url& deployment, std::string_view path) {
  // A leading "//" can introduce a new host, and some URL parsers read a backslash as a slash.
  if (!path.starts_with('/') || path.starts_with("//") ||
      path.find_first_of("\\#") != std::string_view::npos) {
    return std::unexpected(code::kOriginInvalid);
  }
  auto joined = url::Url::parse(joined_url(deployment, path));
  // Compares the parsed URL rather than the text, so it judges the host and port as the parser saw
  // them.
  if (!joined || !url::same_origin(*joined, deployment)) {
    return std::unexpected(code::kOriginInvalid);
  }
  return joined;
}

}  // namespace orvalo::api_transport
