#include "ws_codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvalo::protocols {
namespace {

constexpr std::size_t kMaxFramePayload = 1 << 16;

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

}  // namespace

std::string ws_upgrade_request(const std::string& host, const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& key) {
  std::string request = "GET " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\n";
  request += "Host: " + host + "\r\n";
  request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  request += "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n";
  for (const auto& [name, value] : headers) {
    const std::string lowered = lower(name);
    if (lowered == "host" || lowered == "upgrade" || lowered == "connection" ||
        lowered.starts_with("sec-websocket-")) {
      continue;
    }
    // Header names and values come from the subscription; a line break in
    // either would let it write arbitrary request lines.
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    request += name + ": " + value + "\r\n";
  }
  request += "\r\n";
  return request;
}

std::string ws_accept_for(const std::string& key) {
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  return crypto::base64(crypto::sha1(crypto::view(input)));
}

std::string ws_check_answer(const std::string& head, const std::string& key) {
  const std::size_t line_end = head.find("\r\n");
  const std::string status = head.substr(0, line_end);
  if (!status.starts_with("HTTP/1.1 101") && !status.starts_with("HTTP/1.0 101")) {
    return "WebSocket upgrade refused: " + status;
  }
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  std::string accept;
  while (pos < head.size()) {
    const std::size_t end = head.find("\r\n", pos);
    const std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? head.size() : end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (lower(trim(line.substr(0, colon))) == "sec-websocket-accept") accept = trim(line.substr(colon + 1));
  }
  if (accept != ws_accept_for(key)) return "WebSocket upgrade answer has a wrong accept key";
  return {};
}

void WsCodec::frame(std::uint8_t opcode, crypto::ByteView payload, crypto::Bytes& wire) {
  wire.push_back(static_cast<std::uint8_t>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    wire.push_back(static_cast<std::uint8_t>(0x80 | n));
  } else if (n <= 0xFFFF) {
    wire.insert(wire.end(), {0x80 | 126, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  } else {
    wire.push_back(0x80 | 127);
    for (int i = 7; i >= 0; --i) wire.push_back(static_cast<std::uint8_t>(std::uint64_t(n) >> (8 * i)));
  }
  std::array<std::uint8_t, 4> mask{};
  crypto::random_bytes(mask);
  wire.insert(wire.end(), mask.begin(), mask.end());
  const std::size_t start = wire.size();
  wire.resize(start + n);
  std::uint8_t* out = wire.data() + start;
  std::uint64_t mask8 = 0;
  for (int i = 0; i < 8; ++i) reinterpret_cast<std::uint8_t*>(&mask8)[i] = mask[i % 4];
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, payload.data() + i, 8);
    chunk ^= mask8;
    std::memcpy(out + i, &chunk, 8);
  }
  for (; i < n; ++i) out[i] = payload[i] ^ mask[i % 4];
}

void WsCodec::encode(crypto::ByteView plain, crypto::Bytes& wire) {
  while (!plain.empty()) {
    const std::size_t n = std::min(plain.size(), kMaxFramePayload);
    frame(0x2, plain.first(n), wire);
    plain = plain.subspan(n);
  }
}

void WsCodec::encode_end(crypto::Bytes& wire) {
  const std::uint8_t normal_closure[2] = {0x03, 0xE8};
  frame(0x8, normal_closure, wire);
}

DecodeResult WsCodec::decode(crypto::ByteView wire, crypto::Bytes& plain) {
  DecodeResult result;
  while (result.consumed < wire.size()) {
    crypto::ByteView rest = wire.subspan(result.consumed);
    if (remaining_ == 0) {
      if (rest.size() < 2) return result;
      const std::uint8_t opcode = rest[0] & 0x0F;
      masked_ = (rest[1] & 0x80) != 0;
      std::uint64_t length = rest[1] & 0x7F;
      std::size_t head = 2;
      if (length == 126) {
        if (rest.size() < 4) return result;
        length = static_cast<std::uint64_t>(rest[2] << 8 | rest[3]);
        head = 4;
      } else if (length == 127) {
        if (rest.size() < 10) return result;
        length = 0;
        for (int i = 0; i < 8; ++i) length = length << 8 | rest[2 + i];
        head = 10;
      }
      if (masked_) {
        if (rest.size() < head + 4) return result;
        std::copy_n(rest.begin() + head, 4, mask_.begin());
        head += 4;
      }
      if (opcode >= 0x8 && length > 125) {
        result.failed = true;  // control frames are short by definition
        return result;
      }
      if (opcode == 0x8) {
        result.consumed += head;
        result.end = true;
        return result;
      }
      if (opcode != 0x0 && opcode != 0x1 && opcode != 0x2 && opcode != 0x9 && opcode != 0xA) {
        result.failed = true;
        return result;
      }
      data_frame_ = opcode <= 0x2;
      remaining_ = length;
      mask_offset_ = 0;
      result.consumed += head;
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
    if (data_frame_) {
      const std::size_t start = plain.size();
      plain.insert(plain.end(), rest.begin(), rest.begin() + n);
      if (masked_) {
        for (std::size_t i = 0; i < n; ++i) plain[start + i] ^= mask_[(mask_offset_ + i) % 4];
      }
    }
    mask_offset_ += n;
    remaining_ -= n;
    result.consumed += n;
  }
  return result;
}

}  // namespace orvalo::protocols
