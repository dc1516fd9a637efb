#include "runtime/control_channel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace orvalo {
namespace {

constexpr std::size_t kReadChunk = 8192;

ChannelFailure broken(const char* message) { return {ChannelFailure::Kind::channel, message}; }

// Requests go out with sorted keys at every level: rebuilding the value as a
// sorted-key JSON does that without touching the caller's order.
std::optional<std::string> sorted_compact(const Json& request) {
  try {
    nlohmann::json sorted = request;
    return sorted.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead >> 5) == 0x6) {
      length = 2, min = 0x80;
    } else if ((lead >> 4) == 0xe) {
      length = 3, min = 0x800;
    } else if ((lead >> 3) == 0x1e) {
      length = 4, min = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    char32_t c = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      c = (c << 6) | (next & 0x3f);
    }
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

}  // namespace

ControlConnection::ControlConnection(int fd) : fd_(fd) {}

ControlConnection::ControlConnection(ControlConnection&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
}

ControlConnection& ControlConnection::operator=(ControlConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    other.fd_ = -1;
  }
  return *this;
}

ControlConnection::~ControlConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Json, ChannelFailure> ControlConnection::exchange(const Json& request) {
  auto text = sorted_compact(request);
  if (!text) return std::unexpected(broken("无法编码内核请求"));
  if (text->size() >= kMaxChannelMessage) return std::unexpected(broken("内核请求过大"));
  text->push_back('\n');

  std::size_t sent = 0;
  while (sent < text->size()) {
    const ssize_t n = ::send(fd_, text->data() + sent, text->size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(broken("内核通信中断"));
    }
    sent += static_cast<std::size_t>(n);
  }

  // Read up to one byte past the limit so an over-long line is recognised
  // without reading further.
  std::size_t newline = buffer_.find('\n');
  while (newline == std::string::npos && buffer_.size() <= kMaxChannelMessage) {
    const std::size_t want = std::min(kReadChunk, kMaxChannelMessage + 1 - buffer_.size());
    char chunk[kReadChunk];
    const ssize_t n = ::recv(fd_, chunk, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(broken("内核响应超时"));
    }
    if (n == 0) break;
    const std::size_t before = buffer_.size();
    buffer_.append(chunk, static_cast<std::size_t>(n));
    const auto found = buffer_.find('\n', before);
    if (found != std::string::npos) newline = found;
    if (buffer_.size() > kMaxChannelMessage) break;
  }
  if (newline == std::string::npos || newline + 1 > kMaxChannelMessage) {
    if (!valid_utf8(buffer_.substr(0, std::min(buffer_.size(), kMaxChannelMessage)))) {
      // Not UTF-8 is a read failure whether or not the line also ran long.
      buffer_.clear();
      return std::unexpected(broken("内核响应超时"));
    }
    buffer_.clear();
    return std::unexpected(broken("内核响应不完整或过大"));
  }
  std::string line = buffer_.substr(0, newline + 1);
  buffer_.erase(0, newline + 1);
  if (!valid_utf8(line)) return std::unexpected(broken("内核响应超时"));

  auto value = base::parse_json(line);
  if (!value) return std::unexpected(broken("内核通信中断"));
  if (value->is_object()) {
    const auto error = value->find("error");
    if (error != value->end() && error->is_string()) {
      return std::unexpected(ChannelFailure{ChannelFailure::Kind::refusal, error->get<std::string>()});
    }
  }
  return std::move(*value);
}

}  // namespace orvalo
