#include "node_link/share_link.h"

#include <charconv>
#include <map>
#include <optional>

#include "node_link/node_link.h"
#include "url/url.h"

namespace orvalo::node_link {
namespace {

using nlohmann::json;

// Decimal digits with an optional leading '+', within 0..65535.
std::optional<std::uint16_t> port_from_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A JSON port: a non-negative integer number, or a string of digits.
std::optional<std::uint16_t> port_from_json(const json& value) {
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    auto n = value.get<std::uint64_t>();
    if (n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
  }
  if (value.is_string()) return port_from_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string json_string(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

json json_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

std::optional<std::uint16_t> scheme_default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "vless" || scheme == "trojan" || scheme == "hy2" || scheme == "hysteria2" ||
      scheme == "tuic") {
    return 443;
  }
  if (scheme == "http") return 80;
  return std::nullopt;
}

std::string normalised_scheme(const std::string& scheme) {
  if (scheme == "socks") return "socks5";
  if (scheme == "hy2") return "hysteria2";
  if (scheme == "https") return "http";
  return scheme;
}

bool supported(std::string_view scheme) {
  for (std::string_view s : {"ss", "vless", "trojan", "socks5", "http", "tuic", "hysteria2"}) {
    if (scheme == s) return true;
  }
  return false;
}

}  // namespace

std::expected<json, std::string> vmess_proxy(std::string_view link) {
  while (link.starts_with("vmess://")) link.remove_prefix(8);
  link = link.substr(0, link.find('#'));
  auto text = decode(link);
  if (!text) return std::unexpected("Invalid proxy link");
  json fields = json::parse(*text, nullptr, false);
  if (fields.is_discarded()) return std::unexpected("Invalid proxy link");

  json proxy = json::object();
  proxy["type"] = "vmess";
  proxy["server"] = json_member(fields, "add");
  auto port = port_from_json(json_member(fields, "port"));
  if (!port) return std::unexpected("Invalid proxy port");
  proxy["port"] = *port;
  proxy["uuid"] = json_member(fields, "id");
  proxy["alterId"] = port_from_json(json_member(fields, "aid")).value_or(0);
  proxy["cipher"] = "auto";
  proxy["tls"] = json_string(fields, "tls") == "tls";
  if (std::string sni = json_string(fields, "sni"); !sni.empty()) proxy["servername"] = sni;

  json net = json_member(fields, "net");
  std::string network = net.is_string() ? net.get<std::string>() : "tcp";
  if (auto ok = transport(proxy, network, json_string(fields, "path"), json_string(fields, "host")); !ok) {
    return std::unexpected(ok.error());
  }
  return proxy;
}

std::expected<json, std::string> url_proxy(std::string_view link) {
  std::string text(link);
  // The whole-link base64 form: ss://BASE64(method:password@host:port)#name.
  if (text.starts_with("ss://") && text.find('@') == std::string::npos) {
    std::string_view rest = std::string_view(text).substr(5);
    rest = rest.substr(0, rest.find('#'));
    auto decoded = decode(rest);
    if (!decoded) return std::unexpected("Invalid proxy link");
    text = "ss://" + *decoded;
  }
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected("Invalid proxy link");
  std::map<std::string, std::string> query;
  for (auto& [key, value] : parsed->query_pairs()) query[key] = value;  // the last value wins
  auto q = [&](const char* key) -> std::string {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };

  const std::string& written = parsed->scheme();
  const std::string scheme = normalised_scheme(written);
  if (!supported(scheme)) return std::unexpected("Use a Clash proxy mapping for this protocol");

  json proxy = json::object();
  proxy["type"] = scheme;
  std::string server = parsed->bare_host();
  if (server.empty()) return std::unexpected("Invalid proxy server");
  proxy["server"] = server;
  auto port = parsed->port() ? parsed->port() : scheme_default_port(written);
  if (!port) return std::unexpected("Invalid proxy port");
  proxy["port"] = *port;

  const std::string user = percent(parsed->user());
  const std::string password = percent(parsed->password());
  auto joined = [&] { return password.empty() ? user : user + ":" + password; };
  if (scheme == "ss") {
    std::string info;
    if (!password.empty()) {
      info = user + ":" + password;
    } else {
      auto decoded = decode(user);
      if (!decoded) return std::unexpected("Invalid proxy link");
      info = *decoded;
    }
    std::size_t colon = info.find(':');
    if (colon == std::string::npos) return std::unexpected("Invalid Shadowsocks credentials");
    proxy["cipher"] = info.substr(0, colon);
    proxy["password"] = info.substr(colon + 1);
    if (!q("plugin").empty()) return std::unexpected("Use a Clash mapping for Shadowsocks plugins");
  } else if (scheme == "trojan" || scheme == "hysteria2") {
    proxy["password"] = joined();
  } else if (scheme == "vless" || scheme == "tuic") {
    proxy["uuid"] = user;
    if (scheme == "tuic") proxy["password"] = password;
    if (!q("flow").empty()) proxy["flow"] = q("flow");
  } else if (!user.empty()) {  // socks5, http
    proxy["username"] = user;
    proxy["password"] = password;
  }

  const std::string security = q("security");
  if (scheme == "vless" || scheme == "trojan" || scheme == "http") {
    proxy["tls"] = security == "tls" || security == "reality" || scheme == "trojan" || written == "https";
  }
  std::string sni = q("sni").empty() ? q("peer") : q("sni");
  if (!sni.empty()) {
    proxy["sni"] = sni;
    proxy["servername"] = sni;
  }
  if (!q("fp").empty()) proxy["client-fingerprint"] = q("fp");
  if (security == "reality") proxy["reality-opts"] = {{"public-key", q("pbk")}, {"short-id", q("sid")}};
  if (std::string alpn = q("alpn"); !alpn.empty()) {
    json list = json::array();
    std::size_t start = 0;
    while (true) {
      std::size_t comma = alpn.find(',', start);
      list.push_back(alpn.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    proxy["alpn"] = list;
  }
  if (q("allowInsecure") == "1" || q("insecure") == "1") proxy["skip-cert-verify"] = true;
  if (!q("obfs").empty()) {
    proxy["obfs"] = q("obfs");
    proxy["obfs-password"] = q("obfs-password");
  }
  if (!q("congestion_control").empty()) proxy["congestion-controller"] = q("congestion_control");

  std::string network = q("type").empty() ? "tcp" : q("type");
  std::string path = (network == "grpc" && !q("serviceName").empty()) ? q("serviceName") : q("path");
  if (auto ok = transport(proxy, network, path, q("host")); !ok) return std::unexpected(ok.error());
  return proxy;
}

}  // namespace orvalo::node_link
