// Outbounds: the ways the helper reaches a destination. An Outbound is one
// entry of the runtime configuration's `proxies` list (or a built-in DIRECT /
// REJECT): given a destination host and port it dials a TCP stream *through*
// itself and hands back a Stream whose bytes are the destination's. The relay,
// the latency test and the connectivity check only ever see that Stream.
//
// Adding a protocol is one factory: a function that checks a `proxies` entry
// (already turned from YAML into JSON, keys as written) and builds an
// Outbound, registered under the entry's `type` in an OutboundRegistry. The
// same factory serves `--validate` (the entry is built and dropped, so a
// refused entry fails validation with the factory's message) and the data
// plane. A connector usually dials its server with `dial_tcp` (tcp_stream.h),
// runs its handshakes on that connection and returns a Stream that frames the
// payload (the encrypted kinds adapt their own stream type to this one).
//
// Ownership and threads: outbounds are built once per loaded configuration,
// held by shared_ptr by the groups that list them, and used only on the
// helper's io_context thread. `dial` must honour `context.timeout` for the
// whole of its work (connect plus handshakes); `with_deadline` does that for
// any awaitable. Types not registered are refused by `--validate` with a
// message naming the type.
//
// Note for coroutine code here: GCC 12 destroys a braced temporary that
// appears inside a co_await expression twice (`co_await f({a, b})`, also
// `T x{co_await e, ...}`), and mishandles temporaries of a conditional
// expression that holds a co_await (`c ? co_await f(T(...)) : g()`); pass
// named values instead.
#pragma once

#include "outbound/stream.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::helper {

class Resolver;

// Where a connection goes: a domain name or an IP literal (no brackets).
struct Destination {
  std::string host;
  std::uint16_t port = 0;
};

struct DialContext {
  asio::any_io_executor executor;
  // Time limit for the whole dial: DNS, TCP connect and every handshake.
  std::chrono::milliseconds timeout{10000};
  // The helper's resolver (honours the ipv6 setting, counts DNS queries).
  Resolver* resolver = nullptr;
};

using DialResult = std::expected<StreamPtr, std::string>;

class Outbound {
 public:
  virtual ~Outbound() = default;

  // The entry's `name` ("DIRECT" and "REJECT" for the built-ins).
  virtual const std::string& name() const = 0;
  // A short label of the protocol for connection lists: "Direct", "Socks5" ...
  virtual std::string_view kind() const = 0;

  // Opens a stream to `destination` through this outbound. The error is a
  // short text for logs and HTTP error pages, never containing a secret.
  virtual asio::awaitable<DialResult> dial(const Destination& destination,
                                           const DialContext& context) = 0;

  // Whether UDP ASSOCIATE traffic may use this outbound.
  virtual bool supports_udp() const { return false; }

  // Set for a node that loads but that this build cannot carry traffic
  // through (a kind or option it does not speak); the text names what is
  // missing, and every dial fails at once with it. Tests through such a node
  // show this text instead of a generic failure.
  virtual std::optional<std::string> unspoken() const { return std::nullopt; }
};

using OutboundPtr = std::shared_ptr<Outbound>;

// Builds an Outbound from one `proxies` entry, or returns the user message
// that says what is wrong with it.
using OutboundFactory =
    std::function<std::expected<OutboundPtr, std::string>(const nlohmann::ordered_json& entry)>;

class OutboundRegistry {
 public:
  void add(std::string type, OutboundFactory factory);
  const OutboundFactory* find(std::string_view type) const;

  // The registry with every kind this build supports: direct, reject,
  // socks5, http, plus whatever the protocols library registers.
  static const OutboundRegistry& standard();

 private:
  std::map<std::string, OutboundFactory, std::less<>> factories_;
};

// Field readers shared by factories; each error names the node and field.
std::expected<std::string, std::string> required_string(const nlohmann::ordered_json& entry,
                                                        std::string_view field);
std::string optional_string(const nlohmann::ordered_json& entry, std::string_view field);
std::expected<std::uint16_t, std::string> required_port(const nlohmann::ordered_json& entry,
                                                        std::string_view field);
bool optional_bool(const nlohmann::ordered_json& entry, std::string_view field, bool fallback);

// Runs `operation` with a time limit; on expiry the operation is cancelled
// and the result is the error "timed out".
template <typename T>
asio::awaitable<std::expected<T, std::string>> with_deadline(
    asio::awaitable<std::expected<T, std::string>> operation, std::chrono::milliseconds limit);

}  // namespace orvalo::helper

#include "outbound/deadline.h"
