// decode and percent of node_link.h.
#include <array>
#include <optional>

#include "node_link/node_link.h"
#include "url/url.h"

namespace orvalo::node_link {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Strict decoding in one alphabet: padding exactly as the variant says, no
// other characters, and unused trailing bits zero (so one text has one
// meaning in each variant).
std::optional<std::string> decode_with(std::string_view text, std::string_view alphabet, bool padded) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  std::size_t pad = 0;
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
  }
  if (text.size() % 4 == 1) return std::nullopt;
  if (padded && pad != (4 - text.size() % 4) % 4) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::expected<std::string, std::string> decode(std::string_view text) {
  for (auto alphabet : {kStandard, kUrlSafe}) {
    for (bool padded : {true, false}) {
      if (auto bytes = decode_with(text, alphabet, padded)) {
        if (!url::is_valid_utf8(*bytes)) return std::unexpected("Invalid proxy link");
        return std::move(*bytes);
      }
    }
  }
  return std::unexpected("Invalid proxy link");
}

std::string percent(std::string_view text) { return url::utf8_lossy(url::percent_decode(text)); }

}  // namespace orvalo::node_link
