/*
 * Turns `proxies` entries into outbounds and opens connections through them. An entry goes through
 * server_entry and the matching factory into a ServerEntry that its outbound owns, so bad
 * configuration is reported before anything is dialled. A dial then connects to the node with
 * dial_tcp, negotiates the tunnel inside one deadline, and hands back the stream placed at the
 * first byte from the destination. Per-connection state lives in the coroutine frame and dialling
 * leaves the members alone, which is what lets several dials share one outbound. Failures travel
 * as text in std::unexpected.
 */
#include "outbound/basic_outbounds.h"

#include "outbound/resolver.h"
#include "outbound/stream_util.h"
#include "outbound/tcp_stream.h"
#include "outbound/tls_client.h"

#include <openssl/evp.h>

#include <array>
#include <optional>

namespace orvalo::helper {
namespace {

class DirectOutbound final : public Outbound {
 public:
  explicit DirectOutbound(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  std::string_view kind() const override { return "Direct"; }
  bool supports_udp() const override { return true; }

  asio::awaitable<DialResult> dial(const Destination& destination,
                                   const DialContext& context) override {
    auto connected = co_await dial_tcp(destination, context);
    if (!connected) {
      co_return std::unexpected(connected.error());
    }
    // dial_tcp's pointer is converted explicitly to StreamPtr, so the value matches what
    // DialResult carries.
    co_return StreamPtr(std::move(*connected));
  }

 private:
  std::string name_;
};

class RejectOutbound final : public Outbound {
 public:
  explicit RejectOutbound(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  std::string_view kind() const override { return "Reject"; }

  // Fails without touching the network; the text reaches the caller like any other dial error.
  asio::awaitable<DialResult> dial(const Destination&, const DialContext&) override {
    co_return std::unexpected(std::string("rejected by rule"));
  }

 private:
  std::string name_;
};

struct ServerEntry {
  std::string name;
  Destination server;
  std::string username;
  std::string password;
};

// Checks the fields that SOCKS5 and HTTP nodes share and returns the first error met, in the order
// name, server, port. Credentials are optional: when both strings are empty, the handshakes treat
// the node as needing none.
std::expected<ServerEntry, std::string> server_entry(const nlohmann::ordered_json& entry) {
  ServerEntry parsed;
  auto name = required_string(entry, "name");
  if (!name) {
    return std::unexpected(name.error());
  }
  parsed.name = *name;
  auto server = required_string(entry, "server");
  if (!server) {
    return std::unexpected(server.error());
  }
  auto port = required_port(entry, "port");
  if (!port) {
    return std::unexpected(port.error());
  }
  parsed.server = {*server, *port};
  parsed.username = optional_string(entry, "username");
  parsed.password = optional_string(entry, "password");
  return parsed;
}

class Socks5Outbound final : public Outbound {
 public:
  explicit Socks5Outbound(ServerEntry entry) : entry_(std::move(entry)) {}
  const std::string& name() const override { return entry_.name; }
  std::string_view kind() const override { return "Socks5"; }

  asio::awaitable<DialResult> dial(const Destination& destination,
                                   const DialContext& context) override {
    // The limit covers the TCP connect and the whole negotiation together, so a node that accepts
    // and then stays silent still ends in "timed out".
    co_return co_await with_deadline(handshake(destination, context), context.timeout);
  }

 private:
  // Takes its arguments by value so that the coroutine frame owns them across suspensions. It
  // still reads entry_ through `this`, so the outbound must outlive the dial.
  asio::awaitable<DialResult> handshake(Destination destination, DialContext context) {
    auto connected = co_await dial_tcp(entry_.server, context);
    if (!connected) {
      co_return std::unexpected(connected.error());
    }
    StreamPtr stream = std::move(*connected);
    // Either field alone is enough to offer user/password, so a node with a user name and an empty
    // password still works. The greeting then lists two methods, 0 (none) and 2 (user/password),
    // and the node picks one. The explicit lengths 4 and 3 matter: built from the bare literal,
    // the string would stop at the first zero byte.
    const bool with_password = !entry_.username.empty() || !entry_.password.empty();
    std::string greeting = with_password ? std::string("\x05\x02\x00\x02", 4)
                                         : std::string("\x05\x01\x00", 3);
    if ((co_await stream->write_all(asio::buffer(greeting))).error) {
      co_return std::unexpected(std::string("SOCKS5 node closed the connection"));
    }
    std::array<unsigned char, 2> choice{};
    if (co_await read_exact(*stream, asio::buffer(choice)) || choice[0] != 5) {
      co_return std::unexpected(std::string("SOCKS5 node sent a bad greeting"));
    }
    if (choice[1] == 2 && with_password) {
      // Each length travels in a single byte, so 256 would be sent as 0 and shift everything after
      // it. The check sits here because the credentials matter only once the node has picked
      // method 2.
      if (entry_.username.size() > 255 || entry_.password.size() > 255) {
        co_return std::unexpected(std::string("SOCKS5 credentials too long"));
      }
      std::string auth;
      auth.push_back(1);
      auth.push_back(static_cast<char>(entry_.username.size()));
      auth += entry_.username;
      auth.push_back(static_cast<char>(entry_.password.size()));
      auth += entry_.password;
      if ((co_await stream->write_all(asio::buffer(auth))).error) {
        co_return std::unexpected(std::string("SOCKS5 node closed the connection"));
      }
      std::array<unsigned char, 2> status{};
      if (co_await read_exact(*stream, asio::buffer(status)) || status[1] != 0) {
        co_return std::unexpected(std::string("SOCKS5 node refused the credentials"));
      }
    } else if (choice[1] != 0) {
      // Reached when the node picks a method this side cannot carry out: 0xFF for "none
      // acceptable", or 2 although no credentials were offered.
      co_return std::unexpected(std::string("SOCKS5 node offers no usable authentication"));
    }
    auto request = socks5_connect_request(destination);
    // socks5_connect_request signals an unusable host with an empty string, which must not be sent
    // as a request.
    if (request.empty()) {
      co_return std::unexpected(std::string("host name too long"));
    }
    if ((co_await stream->write_all(asio::buffer(request))).error) {
      co_return std::unexpected(std::string("SOCKS5 node closed the connection"));
    }
    // The fixed part of the reply is version, result code, a reserved byte and the address type.
    // The type decides how many more bytes belong to the reply.
    std::array<unsigned char, 4> reply{};
    if (co_await read_exact(*stream, asio::buffer(reply)) || reply[0] != 5) {
      co_return std::unexpected(std::string("SOCKS5 node sent a bad reply"));
    }
    if (reply[1] != 0) {
      co_return std::unexpected("SOCKS5 node refused the connection (code " +
                                std::to_string(reply[1]) + ")");
    }
    // The bound address is not used, but it has to be read off the stream: leftover bytes would
    // otherwise appear to the caller as the start of the destination's data. An IPv4 reply leaves
    // 4 + 2 = 6 bytes, the 2 being the port; a domain of length 11 leaves 13, after its length
    // byte.
    std::size_t address_length = 0;
    if (reply[3] == 1) {
      address_length = 4;
    } else if (reply[3] == 4) {
      address_length = 16;
    } else if (reply[3] == 3) {
      unsigned char length = 0;
      if (co_await read_exact(*stream, asio::buffer(&length, 1))) {
        co_return std::unexpected(std::string("SOCKS5 node sent a bad reply"));
      }
      address_length = length;
    } else {
      co_return std::unexpected(std::string("SOCKS5 node sent a bad reply"));
    }
    // The longest case is a 255-byte domain plus the port, 257 bytes, which fits.
    std::array<unsigned char, 258> bound{};
    if (co_await read_exact(*stream, asio::buffer(bound.data(), address_length + 2))) {
      co_return std::unexpected(std::string("SOCKS5 node sent a bad reply"));
    }
    co_return stream;
  }

  ServerEntry entry_;
};

// Speaks CONNECT to an HTTP node, over TLS when options were given. Whether tls_ is set also
// decides the reported kind and whether tls_context_ exists.
class HttpOutbound final : public Outbound {
 public:
  HttpOutbound(ServerEntry entry, std::optional<TlsClientOptions> tls)
      : entry_(std::move(entry)), tls_(std::move(tls)) {
    // Built once here and reused by each dial, so handshake can rely on tls_context_ being set
    // whenever tls_ is.
    if (tls_) {
      tls_context_ = make_tls_context(tls_->verify);
    }
  }
  const std::string& name() const override { return entry_.name; }
  std::string_view kind() const override { return tls_ ? "Https" : "Http"; }

  asio::awaitable<DialResult> dial(const Destination& destination,
                                   const DialContext& context) override {
    co_return co_await with_deadline(handshake(destination, context), context.timeout);
  }

 private:
  asio::awaitable<DialResult> handshake(Destination destination, DialContext context) {
    auto connected = co_await dial_tcp(entry_.server, context);
    if (!connected) {
      co_return std::unexpected(connected.error());
    }
    StreamPtr stream;
    // TLS must be in place before the CONNECT request is written, since that request carries the
    // destination and the credentials.
    if (tls_) {
      auto secured = co_await tls_over(std::move(*connected), tls_context_, *tls_);
      if (!secured) {
        co_return std::unexpected(secured.error());
      }
      stream = std::move(*secured);
    } else {
      stream = std::move(*connected);
    }
    // A colon in the host means an IPv6 literal, which needs brackets to keep its colons apart
    // from the port's: "::1" with port 443 becomes "[::1]:443", while "example.com" becomes
    // "example.com:443".
    std::string authority = destination.host.find(':') != std::string::npos
                                ? "[" + destination.host + "]:" + std::to_string(destination.port)
                                : destination.host + ":" + std::to_string(destination.port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    // "user:pass" goes out as "dXNlcjpwYXNz". As with SOCKS5, one non-empty field is enough to
    // send the header.
    if (!entry_.username.empty() || !entry_.password.empty()) {
      request += "Proxy-Authorization: Basic " +
                 base64_encode(entry_.username + ":" + entry_.password) + "\r\n";
    }
    request += "\r\n";
    if ((co_await stream->write_all(asio::buffer(request))).error) {
      co_return std::unexpected(std::string("HTTP node closed the connection"));
    }
    // Holds what was read beyond the response head. A destination that speaks first can have its
    // bytes arrive along with the head, so they are passed on through with_prefix below instead of
    // being dropped.
    std::string rest;
    auto head = co_await read_http_head(*stream, rest, 16384);
    if (!head) {
      co_return std::unexpected("HTTP node: " + head.error());
    }
    // "HTTP/1.x 200 ..." is the only success answer to CONNECT.
    if (head->size() < 12 || head->compare(0, 5, "HTTP/") != 0 || head->substr(9, 3) != "200") {
      // Only the status line goes into the error, for example "HTTP/1.1 407 Proxy Authentication
      // Required". Without a line break, npos makes substr take the whole head.
      auto line_end = head->find("\r\n");
      co_return std::unexpected("HTTP node refused: " + head->substr(0, line_end));
    }
    co_return with_prefix(std::move(stream), std::move(rest));
  }

  ServerEntry entry_;
  std::optional<TlsClientOptions> tls_;
  std::shared_ptr<asio::ssl::context> tls_context_;
};

}  // namespace

OutboundPtr make_direct(std::string name) { return std::make_shared<DirectOutbound>(std::move(name)); }
OutboundPtr make_reject(std::string name) { return std::make_shared<RejectOutbound>(std::move(name)); }

std::expected<OutboundPtr, std::string> socks5_from_entry(const nlohmann::ordered_json& entry) {
  auto parsed = server_entry(entry);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  // TLS to a SOCKS5 node is refused while loading, so the setting is not silently ignored and the
  // node dialled in plain text.
  if (optional_bool(entry, "tls", false)) {
    return std::unexpected("节点 " + parsed->name + " 的 socks5 tls 暂不支持");
  }
  return std::make_shared<Socks5Outbound>(std::move(*parsed));
}

std::expected<OutboundPtr, std::string> http_from_entry(const nlohmann::ordered_json& entry) {
  auto parsed = server_entry(entry);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  std::optional<TlsClientOptions> tls;
  if (optional_bool(entry, "tls", false)) {
    TlsClientOptions options;
    // Without an `sni` value the certificate name falls back to the host being dialled.
    options.server_name = optional_string(entry, "sni");
    if (options.server_name.empty()) {
      options.server_name = parsed->server.host;
    }
    // The entry's flag is the inverse of the option: leaving it out means the certificate is
    // verified.
    options.verify = !optional_bool(entry, "skip-cert-verify", false);
    tls = std::move(options);
  }
  return std::make_shared<HttpOutbound>(std::move(*parsed), std::move(tls));
}

std::string socks5_connect_request(const Destination& destination) {
  std::string request("\x05\x01\x00", 3);
  auto literal = parse_ip(destination.host);
  if (literal && literal->is_v4()) {
    request.push_back(1);
    auto bytes = literal->to_v4().to_bytes();
    request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else if (literal) {
    request.push_back(4);
    auto bytes = literal->to_v6().to_bytes();
    request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    if (destination.host.empty() || destination.host.size() > 255) {
      return {};
    }
    request.push_back(3);
    request.push_back(static_cast<char>(destination.host.size()));
    request += destination.host;
  }
  // The port goes high byte first: 443 is 0x01BB, sent as 01 then BB.
  request.push_back(static_cast<char>(destination.port >> 8));
  request.push_back(static_cast<char>(destination.port & 0xff));
  return request;
}

std::string base64_encode(std::string_view data) {
  // Each started group of 3 input bytes becomes 4 characters: 9 bytes give 12, 10 bytes give 16
  // with padding. EVP_EncodeBlock also writes a closing NUL that its return value leaves out; it
  // lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

}  // namespace orvalo::helper
