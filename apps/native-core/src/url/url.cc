#include "url/url.h"

#include <curl/curl.h>
#include <idn2.h>

#include <charconv>
#include <memory>

namespace orvalo::url {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Reads one part; absent parts give nullopt.
std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string out(value);
  curl_free(value);
  return out;
}

bool is_special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Browsers drop leading and trailing C0 controls and spaces, and every tab
// and line break inside; a pasted link often carries them. Spaces left inside
// are escaped as browsers do in paths, queries and fragments (a space in the
// host still fails: it is decoded again and refused there).
std::string clean_input(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] == ' ') {
      out += "%20";
    } else if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Lower case ASCII, or the IDNA form of an international name.
std::expected<std::string, std::string> normalise_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    for (char& c : host) c = ascii_lower(c);
    return host;
  }
  bool ascii = true;
  for (unsigned char c : host) {
    if (c >= 0x80) ascii = false;
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' ||
        c == '%' || c == '[' || c == ']' || c == '<' || c == '>' || c == '^' || c == '|') {
      return std::unexpected("invalid host");
    }
  }
  if (!ascii) {
    if (!is_valid_utf8(host)) return std::unexpected("invalid host");
    char* converted = nullptr;
    int rc = idn2_to_ascii_8z(host.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || converted == nullptr) return std::unexpected("invalid international host");
    host.assign(converted);
    idn2_free(converted);
  }
  for (char& c : host) c = ascii_lower(c);
  return host;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view piece) {
  std::string spaced(piece);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return utf8_lossy(percent_decode(spaced));
}

// Length of the well-formed UTF-8 sequence at `i`, or of its maximal invalid
// prefix negated (at least 1), following the Unicode replacement practice.
int utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2, hi = 0x9F;
  } else if (lead == 0xF0) {
    need = 3, lo = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char c = byte(i + k);
    unsigned char low = (k == 1) ? lo : 0x80;
    unsigned char high = (k == 1) ? hi : 0xBF;
    if (c < low || c > high) return -k;
  }
  return need + 1;
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
  const std::string input = clean_input(text);
  if (input.empty()) return std::unexpected("empty URL");
  // libcurl reads the text as a C string: an embedded NUL would silently cut
  // the URL short, so the part after it would be checked by nobody.
  if (input.find('\0') != std::string::npos) return std::unexpected("invalid character");
  CurlUrl handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  // Share links use schemes curl does not speak, and some name no host.
  if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY) != CURLUE_OK) {
    return std::unexpected("not a valid absolute URL");
  }
  Url url;
  url.scheme_ = get_part(handle.get(), CURLUPART_SCHEME).value_or("");
  for (char& c : url.scheme_) c = ascii_lower(c);
  if (url.scheme_.empty()) return std::unexpected("missing scheme");

  std::string host = get_part(handle.get(), CURLUPART_HOST, CURLU_URLDECODE).value_or("");
  if (!host.empty()) {
    auto normalised = normalise_host(std::move(host));
    if (!normalised) return std::unexpected(normalised.error());
    url.host_ = std::move(*normalised);
  }
  if (url.host_.empty() && is_special(url.scheme_)) return std::unexpected("missing host");

  if (auto port = get_part(handle.get(), CURLUPART_PORT)) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc() || end != port->data() + port->size() || value > 65535) {
      return std::unexpected("invalid port");
    }
    url.port_ = static_cast<std::uint16_t>(value);
  }
  url.user_ = get_part(handle.get(), CURLUPART_USER).value_or("");
  url.password_ = get_part(handle.get(), CURLUPART_PASSWORD).value_or("");
  url.path_ = get_part(handle.get(), CURLUPART_PATH).value_or("/");
  if (url.path_.empty()) url.path_ = "/";
  if (auto query = get_part(handle.get(), CURLUPART_QUERY)) {
    url.has_query_ = true;
    url.query_ = std::move(*query);
  }
  if (auto fragment = get_part(handle.get(), CURLUPART_FRAGMENT)) {
    url.has_fragment_ = true;
    url.fragment_ = std::move(*fragment);
  }
  return url;
}

std::string Url::bare_host() const {
  if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') {
    return host_.substr(1, host_.size() - 2);
  }
  return host_;
}

std::optional<std::uint16_t> Url::effective_port() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::vector<QueryPair> Url::query_pairs() const {
  std::vector<QueryPair> pairs;
  std::string_view rest = query_;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = (amp == std::string_view::npos) ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), std::string());
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

std::string Url::origin() const {
  std::string out = scheme_ + "://" + host_;
  if (port_ && *port_ != default_port(scheme_)) out += ":" + std::to_string(*port_);
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme_ + "://";
  if (has_credentials()) {
    out += user_;
    if (!password_.empty()) out += ":" + password_;
    out += "@";
  }
  out += host_;
  if (port_ && *port_ != default_port(scheme_)) out += ":" + std::to_string(*port_);
  out += path_;
  if (has_query_) out += "?" + query_;
  if (has_fragment_) out += "#" + fragment_;
  return out;
}

bool same_origin(const Url& a, const Url& b) { return a.origin() == b.origin(); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    int n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    int n = utf8_sequence(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvalo::url
