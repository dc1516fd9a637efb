#include "settings/dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <optional>

#include <curl/curl.h>

namespace orvalo::settings_detail {
namespace {

using Unexpected = std::unexpected<std::string>;

constexpr std::size_t kMaxEntryBytes = 2048;
constexpr const char* kListenerLoop = "DNS cannot point back to the managed DNS listener";

std::string labelled(std::string_view prefix, std::string_view label, std::string_view suffix) {
  return std::string(prefix) + std::string(label) + std::string(suffix);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

bool parses_as_ip(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Whether a URL host names this machine. IPv4 text is read the way resolvers
// read it (inet_aton also takes shorthand such as "127.1"), so a shorthand
// spelling of loopback cannot slip past the check.
bool is_local_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (inet_aton(host.c_str(), &v4) == 1) {
    const std::uint32_t address = ntohl(v4.s_addr);
    return (address >> 24) == 127 || address == 0;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL; nullopt when the URL has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

bool has_whitespace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      ++i;
      continue;
    }
    char32_t c = length == 1 ? lead : (lead & (0x7f >> length));
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3f);
    }
    if (valid && is_white_space(c)) return true;
    i += valid ? length : 1;
  }
  return false;
}

std::expected<void, std::string> check_dns_server(std::string_view entry, std::string_view label,
                                                  bool ip_only) {
  const std::string invalid = labelled("DNS ", label, ": invalid server");
  if (entry.size() > kMaxEntryBytes) return Unexpected(invalid);
  if (has_whitespace(entry)) return Unexpected(invalid);
  const std::string text(entry);
  if (text.find('\0') != std::string::npos) return Unexpected(invalid);

  if (parses_as_ip(text)) {
    if (text == "::" || text == "::1" || text == "0.0.0.0" || text == "127.0.0.1") {
      return Unexpected(kListenerLoop);
    }
    return {};
  }
  if (ip_only) return Unexpected("DNS bootstrap servers must be IP addresses");

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return Unexpected(labelled("DNS ", label, ": use an IP or udp/tcp/tls/https URL"));
  }
  const std::string unsupported = labelled("DNS ", label, ": unsupported server URL");
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
  if (scheme != "udp" && scheme != "tcp" && scheme != "tls" && scheme != "https") {
    return Unexpected(unsupported);
  }
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return Unexpected(unsupported);
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
      url_part(url.get(), CURLUPART_QUERY) || url_part(url.get(), CURLUPART_FRAGMENT)) {
    return Unexpected(unsupported);
  }
  const auto port = url_part(url.get(), CURLUPART_PORT);
  if (port && std::strtoul(port->c_str(), nullptr, 10) == 0) return Unexpected(unsupported);

  if (is_local_host(*host)) {
    const bool port_53 = port && *port == "53";
    const bool plain = scheme == "udp" || scheme == "tcp";
    if ((plain && (!port || port_53)) || (!plain && port_53)) return Unexpected(kListenerLoop);
  }

  const std::string path = url_part(url.get(), CURLUPART_PATH).value_or("");
  if (scheme != "https" && !path.empty() && path != "/") {
    return Unexpected(labelled("DNS ", label, ": only HTTPS servers accept paths"));
  }
  return {};
}

}  // namespace orvalo::settings_detail
