// One request and its answer over a helper control connection: one JSON
// object per line in each direction.
//
// Used by the session (Runtime::rpc), by latency probes and by the TUN
// session. Failures come in two kinds, which callers treat differently: a
// refusal (the helper answered with an `error` string; the channel is fine)
// and a channel failure (anything else; the connection is no longer usable).
// The messages are the user's, verbatim.
//
// Blocking: bounded by the time limits set on the connection (the session
// uses 45 s to read and 5 s to write, a probe 60 s and 5 s). Not thread-safe
// per connection: the caller holds the connection for the whole exchange.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"
#include "control/connection.h"

namespace orvalo::control {

// A request or answer line may be at most 64 MiB, line feed included.
inline constexpr std::size_t kMaxMessageBytes = 64u * 1024 * 1024;

namespace message {
inline constexpr const char* kNotConnected = "内核尚未连接";
inline constexpr const char* kCannotEncode = "无法编码内核请求";
inline constexpr const char* kTooLarge = "内核请求过大";
inline constexpr const char* kInterrupted = "内核通信中断";
inline constexpr const char* kTimedOut = "内核响应超时";
inline constexpr const char* kIncomplete = "内核响应不完整或过大";
}  // namespace message

enum class FailureKind { refusal, channel };

struct Failure {
  FailureKind kind;
  std::string message;
  bool operator==(const Failure&) const = default;
};

// The request text as sent: compact JSON with the keys of every object in
// ascending byte order. nullopt when it cannot be written (invalid UTF-8).
std::optional<std::string> encode_request(const Json& request);

// Call it qualified (control::exchange): with a Json argument, unqualified
// lookup also finds std::exchange through the argument types.
//
// Sends `request` and returns the answer value (any JSON value that is not a
// refusal), or the failure.
std::expected<Json, Failure> exchange(Connection& connection, const Json& request);

}  // namespace orvalo::control
