/*
 * Turns one JSON proxy entry into ProxyOptions, or into a Refusal that says whether the entry is
 * broken or merely asks for something unsupported. check_proxy drives it: it checks the type,
 * server and port, then the fields of the protocol, then reads TLS and finally the transport. TLS
 * has to come before the transport, because the HTTP/2 transports fill in a missing ALPN list. The
 * small readers at the top turn missing or wrongly typed values into empty, false or no result, so
 * that check_proxy decides which of them matter.
 */
#include "protocols/options.h"

#include "ss_codec.h"
#include "vless_codec.h"
#include "vmess_codec.h"

#include <charconv>

namespace orvalo::protocols {
namespace {

using Json = nlohmann::json;
using Result = std::expected<ProxyOptions, Refusal>;

// The second field of Refusal separates the two cases: false for an entry that is malformed, true
// for one that asks for something not supported here.
std::unexpected<Refusal> broken(std::string message) { return std::unexpected(Refusal{std::move(message), false}); }
std::unexpected<Refusal> unsupported(std::string message) { return std::unexpected(Refusal{std::move(message), true}); }

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// them apart and treat both as "not set".
std::string text(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

bool flag(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  // Accepts the quoted form as well, but only exactly "true"; "True", "1" and the number 1 all
  // count as false.
  if (found->is_string()) return found->get<std::string>() == "true";
  return false;
}

std::optional<std::uint16_t> port_of(const Json& value) {
  if (value.is_number_unsigned() || value.is_number_integer()) {
    // An unsigned value too large for 64 signed bits turns negative here and fails the range
    // check, so it cannot wrap round to a valid port.
    const auto n = value.get<std::int64_t>();
    if (n >= 1 && n <= 65535) return static_cast<std::uint16_t>(n);
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole string must be digits: "443" passes, while "443x", "+443" and " 443" do not.
    // "70000" parses but is out of range.
    if (ec == std::errc() && end == s.data() + s.size() && n >= 1 && n <= 65535) {
      return static_cast<std::uint16_t>(n);
    }
  }
  return std::nullopt;
}

// The result is the reason for refusal; nullopt means success. read_tls must have run on `out`
// first, as the ALPN defaults depend on it.
std::optional<std::string> read_transport(const Json& entry, ProxyOptions& out) {
  const std::string network = text(entry, "network");
  // Leaves `out.network` at its default. The other branches set it explicitly.
  if (network.empty() || network == "tcp") return std::nullopt;
  if (network == "grpc") {
    out.network = Network::grpc;
    const auto opts = entry.find("grpc-opts");
    if (opts != entry.end() && opts->is_object()) out.grpc_service_name = text(*opts, "grpc-service-name");
    // gRPC runs on HTTP/2, which a TLS server must agree to through ALPN.
    if (out.tls.enabled && out.tls.alpn.empty()) out.tls.alpn = {"h2"};
    return std::nullopt;
  }
  if (network == "h2") {
    out.network = Network::h2;
    const auto opts = entry.find("h2-opts");
    if (opts != entry.end() && opts->is_object()) {
      const std::string path = text(*opts, "path");
      // Adds the leading slash when it is missing: "tunnel" becomes "/tunnel". An empty path keeps
      // the default.
      if (!path.empty()) out.h2_path = path.starts_with("/") ? path : "/" + path;
      const auto hosts = opts->find("host");
      // Only the first host of the list is used, and only if it is a string.
      if (hosts != opts->end() && hosts->is_array() && !hosts->empty() && hosts->front().is_string()) {
        out.h2_host = hosts->front().get<std::string>();
      }
    }
    // An ALPN list given in the entry is kept as it is, even when it lacks "h2".
    if (out.tls.enabled && out.tls.alpn.empty()) out.tls.alpn = {"h2"};
    return std::nullopt;
  }
  if (network != "ws") return "unsupported transport: " + network;
  out.network = Network::ws;
  const auto opts = entry.find("ws-opts");
  if (opts == entry.end() || !opts->is_object()) return std::nullopt;
  const std::string path = text(*opts, "path");
  if (!path.empty()) out.ws.path = path;
  // Runs on the default path too, so the path starts with a slash whichever way it was set.
  if (!out.ws.path.starts_with("/")) out.ws.path = "/" + out.ws.path;
  const auto headers = opts->find("headers");
  if (headers != opts->end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) continue;
      // The host is kept apart from the other headers. Just these two spellings are matched; other
      // names go into the header list unchanged.
      if (name == "Host" || name == "host") {
        out.ws.host = value.get<std::string>();
      } else {
        out.ws.headers.emplace_back(name, value.get<std::string>());
      }
    }
  }
  // Early data only saves a round trip; servers that offer it accept a
  // plain upgrade as well, so `max-early-data` is accepted and not used.
  if (flag(*opts, "v2ray-http-upgrade")) return "unsupported option: v2ray-http-upgrade";
  return std::nullopt;
}

void read_tls(const Json& entry, ProxyOptions& out) {
  // Trojan uses TLS whatever the entry says; the other kinds need `tls` set. `out.kind` must
  // therefore be set before this call.
  out.tls.enabled = out.kind == Kind::trojan || flag(entry, "tls");
  out.tls.server_name = text(entry, "sni");
  // `sni` wins when both keys are present; `servername` is the fallback.
  if (out.tls.server_name.empty()) out.tls.server_name = text(entry, "servername");
  out.tls.skip_cert_verify = flag(entry, "skip-cert-verify");
  const auto alpn = entry.find("alpn");
  if (alpn != entry.end() && alpn->is_array()) {
    for (const auto& item : *alpn) {
      if (item.is_string()) out.tls.alpn.push_back(item.get<std::string>());
    }
  }
  // `client-fingerprint` asks for a browser's ClientHello; OpenSSL cannot
  // imitate one, so the option is accepted and our own hello is sent.
}

}  // namespace

// check_proxy relies on this list: its choice of kind ends in vless for whatever is left, so a
// type added here needs its own branch there as well.
bool supported_kind(std::string_view type) {
  return type == "ss" || type == "trojan" || type == "vmess" || type == "vless";
}

Result check_proxy(const Json& entry) {
  if (!entry.is_object()) return broken("invalid proxy entry");
  const std::string type = text(entry, "type");
  if (!supported_kind(type)) {
    return unsupported("unsupported proxy type: " + (type.empty() ? std::string("(none)") : type));
  }
  ProxyOptions out;
  out.kind = type == "ss"       ? Kind::shadowsocks
             : type == "trojan" ? Kind::trojan
             : type == "vmess"  ? Kind::vmess
                                : Kind::vless;
  out.name = text(entry, "name");
  out.server = text(entry, "server");
  if (out.server.empty()) return broken("proxy server is missing");
  const auto port = entry.find("port");
  // A missing port and an unusable one both end as nullopt and get the same message.
  const auto parsed_port = port == entry.end() ? std::nullopt : port_of(*port);
  if (!parsed_port) return broken("invalid proxy port");
  out.port = *parsed_port;
  out.udp = flag(entry, "udp");
  // The key alone is enough for a refusal, whatever its value, so the entry is not run with the
  // option silently dropped.
  if (entry.contains("reality-opts")) return unsupported("unsupported option: reality-opts");

  switch (out.kind) {
    case Kind::shadowsocks: {
      out.cipher = text(entry, "cipher");
      out.password = text(entry, "password");
      // Tested before the general cipher check, to give the user the specific reason.
      if (out.cipher.starts_with("2022-blake3-")) {
        return unsupported("unsupported Shadowsocks cipher: " + out.cipher +
                               " (needs BLAKE3, which OpenSSL does not provide)");
      }
      if (!ss_cipher(out.cipher)) return unsupported("unsupported Shadowsocks cipher: " + out.cipher);
      if (out.password.empty()) return broken("Shadowsocks password is missing");
      if (const std::string plugin = text(entry, "plugin"); !plugin.empty()) {
        return unsupported("unsupported Shadowsocks plugin: " + plugin);
      }
      // Returns before the TLS and transport steps, so `tls` and `network` in a Shadowsocks entry
      // have no effect.
      return out;
    }
    case Kind::trojan:
      out.password = text(entry, "password");
      if (out.password.empty()) return broken("Trojan password is missing");
      break;
    case Kind::vmess: {
      out.uuid = text(entry, "uuid");
      if (!parse_uuid(out.uuid)) return broken("invalid VMess uuid");
      out.cipher = text(entry, "cipher");
      if (!vmess_security(out.cipher)) return unsupported("unsupported VMess cipher: " + out.cipher);
      const auto alter = entry.find("alterId");
      // An `alterId` written as a string is ignored and leaves the default in place.
      if (alter != entry.end() && alter->is_number_integer()) out.alter_id = alter->get<int>();
      break;
    }
    case Kind::vless: {
      out.uuid = text(entry, "uuid");
      if (!parse_uuid(out.uuid)) return broken("invalid VLESS uuid");
      if (const std::string flow = text(entry, "flow"); !flow.empty()) {
        return unsupported("unsupported VLESS flow: " + flow);
      }
      // A missing value counts as "none".
      if (const std::string enc = text(entry, "encryption"); !enc.empty() && enc != "none") {
        return unsupported("unsupported VLESS encryption: " + enc);
      }
      break;
    }
  }
  read_tls(entry, out);
  if (auto error = read_transport(entry, out)) return unsupported(*error);
  return out;
}

}  // namespace orvalo::protocols
