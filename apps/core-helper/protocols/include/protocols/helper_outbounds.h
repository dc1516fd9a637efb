// The bridge from this library to the helper's outbound interface
// (apps/core-helper/src/outbound/outbound.h): an Outbound for every node kind
// spoken here (`ss`, `trojan`, `vmess`, `vless`), placeholders for the kinds a
// subscription may carry that are not spoken (a configuration naming them
// still validates; a connection or latency test through such a node fails at
// once with a message naming the kind), and a Stream adapter.
//
// Header only, because it is compiled inside the helper's own outbound
// library (which links this one): include it from the helper's
// `register_protocol_outbounds` and call `add_protocol_outbounds(registry)`.
//
// Ownership and threads as in outbound.h: outbounds are shared by the groups
// that list them and used on the helper's io_context thread only.
#pragma once

#include "outbound/outbound.h"
#include "outbound/tcp_stream.h"
#include "protocols/connect.h"
#include "protocols/options.h"
#include "protocols/udp.h"
#include "outbound/resolver.h"

#include <chrono>
#include <memory>
#include <string>

namespace orvalo::protocols {

// A helper Stream over one of ours. The inner stream is shared with a
// pending half-close, so it stays alive until that write has finished.
class HelperStream final : public helper::Stream {
 public:
  explicit HelperStream(std::shared_ptr<protocols::Stream> inner) : inner_(std::move(inner)) {}

  asio::awaitable<std::error_code> wait_readable() override { co_return std::error_code{}; }

  asio::awaitable<helper::IoResult> read_some(asio::mutable_buffer buffer) override {
    auto [ec, n] = co_await protocols::read_some(*inner_, buffer, helper::use_tuple);
    co_return helper::IoResult{ec, n};
  }

  asio::awaitable<helper::IoResult> write_all(asio::const_buffer buffer) override {
    auto [ec, n] = co_await protocols::write_all(*inner_, buffer, helper::use_tuple);
    co_return helper::IoResult{ec, n};
  }

  void shutdown_send() override {
    if (shutting_down_) return;
    shutting_down_ = true;
    inner_->async_shutdown_send([keep = inner_](std::error_code) {});
  }

  void close() override { inner_->close(); }

 private:
  std::shared_ptr<protocols::Stream> inner_;
  bool shutting_down_ = false;
};

inline std::string_view kind_label(Kind kind) {
  switch (kind) {
    case Kind::shadowsocks: return "Shadowsocks";
    case Kind::trojan: return "Trojan";
    case Kind::vmess: return "Vmess";
    case Kind::vless: return "Vless";
  }
  return "Unknown";
}

class ProtocolOutbound final : public helper::Outbound {
 public:
  explicit ProtocolOutbound(ProxyOptions options) : options_(std::move(options)) {}

  const std::string& name() const override { return options_.name; }
  std::string_view kind() const override { return kind_label(options_.kind); }

  asio::awaitable<helper::DialResult> dial(const helper::Destination& destination,
                                           const helper::DialContext& context) override {
    const auto started = std::chrono::steady_clock::now();
    // Named locals rather than temporaries inside co_await: g++ 12 destroys
    // some temporaries of a co_await expression twice.
    const helper::Destination server{options_.server, options_.port};
    auto tcp = co_await helper::dial_tcp(server, context);
    if (!tcp) co_return std::unexpected(tcp.error());
    // The handshakes get what is left of the dial's time limit.
    const auto left = context.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started);
    if (left <= std::chrono::milliseconds(0)) co_return std::unexpected(std::string("timed out"));
    const Target target{destination.host, destination.port};
    ConnectResult connected = co_await protocols::connect(std::move((*tcp)->socket()), options_, target,
                                                          asio::use_awaitable, left);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    co_return std::make_unique<HelperStream>(std::shared_ptr<protocols::Stream>(std::move(*connected)));
  }

  // UDP through this node: Shadowsocks through its UDP relay (any target),
  // Trojan inside a stream (any target), VMess and VLESS inside a stream to
  // `destination` only. `supports_udp()` stays false until the helper's UDP
  // relay sends through this call: answering true now would let datagrams
  // routed to this node leave directly, outside the proxy.
  asio::awaitable<PacketSessionResult> open_udp(const helper::Destination& destination,
                                                const helper::DialContext& context) {
    if (options_.kind == Kind::shadowsocks) {
      if (!context.resolver) co_return std::unexpected(std::string("no resolver"));
      auto addresses = co_await context.resolver->resolve(options_.server);
      if (!addresses) co_return std::unexpected(addresses.error());
      if (addresses->empty()) co_return std::unexpected("cannot resolve " + options_.server);
      const asio::ip::udp::endpoint server(addresses->front(), options_.port);
      co_return open_shadowsocks_udp(context.executor, options_, server);
    }
    const auto started = std::chrono::steady_clock::now();
    const helper::Destination server{options_.server, options_.port};
    auto tcp = co_await helper::dial_tcp(server, context);
    if (!tcp) co_return std::unexpected(tcp.error());
    const auto left = context.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started);
    if (left <= std::chrono::milliseconds(0)) co_return std::unexpected(std::string("timed out"));
    const Target target{destination.host, destination.port};
    const ProxyOptions& options = options_;
    asio::ip::tcp::socket socket = std::move((*tcp)->socket());
    auto [session] = co_await asio::async_initiate<decltype(helper::use_tuple), void(PacketSessionResult)>(
        [&](auto handler) {
          async_connect_udp(std::move(socket), options, target,
                            [h = std::move(handler)](PacketSessionResult r) mutable { std::move(h)(std::move(r)); },
                            left);
        },
        helper::use_tuple);
    co_return std::move(session);
  }

 private:
  ProxyOptions options_;
};

// A node that loads but cannot carry traffic here.
class UnsupportedOutbound final : public helper::Outbound {
 public:
  UnsupportedOutbound(std::string name, std::string kind, std::string reason)
      : name_(std::move(name)), kind_(std::move(kind)), reason_(std::move(reason)) {}

  const std::string& name() const override { return name_; }
  std::string_view kind() const override { return kind_; }
  asio::awaitable<helper::DialResult> dial(const helper::Destination&,
                                           const helper::DialContext&) override {
    co_return std::unexpected(reason_);
  }
  std::optional<std::string> unspoken() const override { return reason_; }

 private:
  std::string name_;
  std::string kind_;
  std::string reason_;
};

// Kinds of Clash subscriptions that this build does not speak, accepted so
// the rest of such a subscription works.
inline constexpr std::string_view kUnspokenKinds[] = {
    "ssr", "snell", "hysteria", "hysteria2", "tuic", "wireguard", "ssh", "mieru", "anytls"};

inline std::expected<helper::OutboundPtr, std::string> protocol_outbound_from_entry(
    const nlohmann::ordered_json& entry) {
  // The checks read plain JSON; key order does not matter to them.
  const nlohmann::json plain = nlohmann::json::parse(entry.dump());
  const std::string name = helper::optional_string(entry, "name");
  const std::string label = name.empty() ? std::string("节点") : "节点 " + name;
  auto checked = check_proxy(plain);
  if (!checked) {
    if (checked.error().unsupported) {
      return std::make_shared<UnsupportedOutbound>(name, helper::optional_string(entry, "type"),
                                                   checked.error().message);
    }
    return std::unexpected(label + ": " + checked.error().message);
  }
  return std::make_shared<ProtocolOutbound>(std::move(*checked));
}

inline void add_protocol_outbounds(helper::OutboundRegistry& registry) {
  for (const char* type : {"ss", "trojan", "vmess", "vless"}) {
    registry.add(type, protocol_outbound_from_entry);
  }
  for (std::string_view type : kUnspokenKinds) {
    registry.add(std::string(type), protocol_outbound_from_entry);
  }
}

}  // namespace orvalo::protocols
