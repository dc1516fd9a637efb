// Absolute URLs: parsing, the normalised form and origins.
//
// `Url::parse` accepts an absolute URL of any scheme (share links such as
// `vless://` included) and keeps its parts in a normalised form:
//   - the scheme is lower case;
//   - the host is lower case ASCII: international names are converted to
//     their IDNA (punycode) form, percent-escapes in the host are decoded
//     first, IPv6 literals keep their brackets ("[::1]");
//   - the port is kept only when it is written in the URL (`port()`);
//     `effective_port()` falls back to the scheme's well-known port;
//   - user name, password, path, query and fragment are kept exactly as
//     written (still percent-encoded); `percent_decode` and `query_pairs`
//     decode them on request.
// `http` and `https` URLs must name a host; other schemes may leave it empty
// (the caller decides whether that is acceptable).
//
// Origins: `origin()` is "scheme://host" plus ":port" when the port differs
// from the scheme's well-known one, so "https://Example.com:443/a" and
// "https://example.com/b" share the origin "https://example.com". Two URLs are
// of the same origin exactly when their `origin()` strings are equal
// (`same_origin`); compare origins only through these, never by string
// prefixes of the raw text.
//
// Plain values, no shared state: every function may be called from any
// thread. Parsing never throws.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalo::url {

// One decoded `key=value` pair of a query string.
using QueryPair = std::pair<std::string, std::string>;

class Url {
 public:
  // Parses an absolute URL. Surrounding spaces and control characters are
  // trimmed and tabs and line breaks inside are dropped (as browsers do);
  // anything else that is not a valid URL fails with a short English reason
  // that callers replace by their own message.
  static std::expected<Url, std::string> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  // Normalised host; IPv6 literals in brackets. May be empty outside
  // http/https.
  const std::string& host() const { return host_; }
  // The host without the brackets of an IPv6 literal.
  std::string bare_host() const;
  // The port written in the URL, if any.
  std::optional<std::uint16_t> port() const { return port_; }
  // The written port, else the scheme's well-known port, else none.
  std::optional<std::uint16_t> effective_port() const;

  // User information as written (percent-encoded); empty when absent.
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !user_.empty() || !password_.empty(); }

  // Path (at least "/"), query without '?', fragment without '#', as written.
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  bool has_query() const { return has_query_; }
  const std::string& fragment() const { return fragment_; }
  bool has_fragment() const { return has_fragment_; }

  // The query as form-encoded pairs, in order: '+' is a space, escapes are
  // decoded, invalid UTF-8 becomes U+FFFD. Empty pieces between '&' are
  // skipped; a piece without '=' has an empty value.
  std::vector<QueryPair> query_pairs() const;

  // "scheme://host[:port]", the port only when it is not the well-known one.
  std::string origin() const;
  // The whole URL in normalised form: scheme, user information, host, port
  // (left out when well-known), path, query and fragment.
  std::string serialize() const;

 private:
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string user_;
  std::string password_;
  std::string path_;
  std::string query_;
  std::string fragment_;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// True when both URLs have the same origin (scheme, host and effective port).
bool same_origin(const Url& a, const Url& b);

// The well-known port of a scheme (http 80, https 443, ws 80, wss 443,
// ftp 21), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Decodes every '%' followed by two hex digits into that byte and keeps all
// other bytes, '+' included. The result is raw bytes (not checked as UTF-8).
std::string percent_decode(std::string_view text);

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace orvalo::url
