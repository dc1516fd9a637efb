// The parameters of one proxy node as the helper's configuration gives them
// (a Clash proxy mapping, passed here as JSON), checked and turned into plain
// values the connectors use. Pure functions; callable from any thread.
//
// Kinds spoken: `ss` (AEAD ciphers), `trojan`, `vmess`, `vless`; transports:
// plain TCP, TLS, WebSocket, gRPC, HTTP/2. Every other kind or option a subscription may
// carry is refused by `parse_proxy` with a message naming it, so a connection
// or latency test through such a node fails at once and says why, while the
// rest of the subscription keeps working.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalo::protocols {

// Where the proxy should connect on our behalf: a host name or an IP literal
// (IPv6 without brackets), and a port.
struct Target {
  std::string host;
  std::uint16_t port = 0;
};

enum class Kind { shadowsocks, trojan, vmess, vless };
enum class Network { tcp, ws, grpc, h2 };

struct TlsOptions {
  bool enabled = false;
  std::string server_name;              // SNI and the name the certificate must carry
  std::vector<std::string> alpn;
  bool skip_cert_verify = false;
  std::string ca_file;                  // extra trust anchor (private deployments, tests)
};

struct WsOptions {
  std::string path = "/";
  std::string host;                     // Host header; else the TLS server name, else the server
  std::vector<std::pair<std::string, std::string>> headers;  // further headers
};

struct ProxyOptions {
  Kind kind = Kind::shadowsocks;
  std::string name;
  std::string server;
  std::uint16_t port = 0;
  std::string cipher;                   // ss: AEAD cipher; vmess: body security
  std::string password;                 // ss, trojan
  std::string uuid;                     // vmess, vless
  int alter_id = 0;
  bool udp = false;
  Network network = Network::tcp;
  WsOptions ws;
  std::string grpc_service_name;        // grpc: the path is /<name>/Tun
  std::string h2_host;                  // h2: :authority; the server name when empty
  std::string h2_path = "/";
  TlsOptions tls;
};

// Why an entry cannot be used. `unsupported` is set when the entry is well
// formed but asks for a kind or option this library does not speak (the
// configuration may still load, with the node failing when used); it is clear
// for entries that are plainly broken (no server, a bad port, no password).
struct Refusal {
  std::string message;
  bool unsupported = false;
};

// Checks one proxy mapping. The message names what is not supported, for
// example "unsupported proxy type: hysteria2".
std::expected<ProxyOptions, Refusal> check_proxy(const nlohmann::json& entry);

inline std::expected<ProxyOptions, std::string> parse_proxy(const nlohmann::json& entry) {
  auto checked = check_proxy(entry);
  if (!checked) return std::unexpected(std::move(checked.error().message));
  return std::move(*checked);
}

// True for the `type` values this library can connect through.
bool supported_kind(std::string_view type);

}  // namespace orvalo::protocols
