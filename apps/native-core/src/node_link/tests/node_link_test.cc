#include "node_link/node_link.h"

#include <gtest/gtest.h>

#include "subscription/tests/yaml_json.h"

namespace orvalo::node_link {
namespace {

using nlohmann::ordered_json;
using subscription::testing_support::yaml_json;

std::string b64(std::string_view bytes, bool url_safe = false, bool pad = true) {
  static const char* std_alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const char* url_alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* a = url_safe ? url_alpha : std_alpha;
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  if (bytes.size() - i == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {a[v >> 18], a[(v >> 12) & 63]};
    if (pad) out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63]};
    if (pad) out += "=";
  }
  return out;
}

// The only proxy of a generated configuration, after checking the frame.
ordered_json proxy_of(const std::string& input) {
  auto config = configuration(input);
  EXPECT_TRUE(config) << input << ": " << config.error();
  if (!config) return nullptr;
  auto doc = yaml_json(*config);
  EXPECT_TRUE(doc);
  EXPECT_EQ((*doc)["proxies"].size(), 1u);
  EXPECT_EQ((*doc)["proxy-groups"], ordered_json::parse(R"([{"name":"Internal","type":"select","proxies":["Internal API"]}])"));
  EXPECT_EQ((*doc)["rules"], ordered_json::parse(R"(["MATCH,Internal"])"));
  EXPECT_EQ((*doc)["secret"], "internal");
  EXPECT_EQ((*doc)["external-controller"], "127.0.0.1:0");
  return (*doc)["proxies"][0];
}

struct LinkCase {
  const char* name;
  std::string link;
  const char* proxy;  // expected proxy as JSON, keys in output order
};

TEST(Configuration, LinksBecomeSortedProxies) {
  const std::string vmess_json =
      R"({"v":"2","ps":"x","add":"v.example","port":"443","id":"uuid-1","aid":"x","net":"ws","path":"/ray","host":"h.example","tls":"tls","sni":"s.example"})";
  const LinkCase cases[] = {
      {"trojan default port", "trojan://secret@t.example?sni=s.example#name",
       R"({"name":"Internal API","password":"secret","port":443,"server":"t.example","servername":"s.example","sni":"s.example","tls":true,"type":"trojan"})"},
      {"https with credentials", "https://u%40x:p%3A1@h.example",
       R"({"name":"Internal API","password":"p:1","port":443,"server":"h.example","tls":true,"type":"http","username":"u@x"})"},
      {"http default port", "http://h.example",
       R"({"name":"Internal API","port":80,"server":"h.example","tls":false,"type":"http"})"},
      {"socks with port", "socks://user:pw@127.0.0.1:1080",
       R"({"name":"Internal API","password":"pw","port":1080,"server":"127.0.0.1","type":"socks5","username":"user"})"},
      {"hy2 user and password", "hy2://user:pass@h.example:8443?obfs=salamander&obfs-password=o&insecure=1&alpn=h3,h2",
       R"({"alpn":["h3","h2"],"name":"Internal API","obfs":"salamander","obfs-password":"o","password":"user:pass","port":8443,"server":"h.example","skip-cert-verify":true,"type":"hysteria2"})"},
      {"vless reality", "vless://uuid-2@[2001:db8::1]:443?security=reality&pbk=PK&sid=01&fp=chrome&flow=xtls-rprx-vision&peer=p.example",
       R"({"client-fingerprint":"chrome","flow":"xtls-rprx-vision","name":"Internal API","port":443,"reality-opts":{"public-key":"PK","short-id":"01"},"server":"2001:db8::1","servername":"p.example","sni":"p.example","tls":true,"type":"vless","uuid":"uuid-2"})"},
      {"vless ws without path", "vless://u@h.example:80?type=ws",
       R"({"name":"Internal API","network":"ws","port":80,"server":"h.example","tls":false,"type":"vless","uuid":"u","ws-opts":{"headers":{"Host":""},"path":"/"}})"},
      {"trojan grpc service name wins", "trojan://p@h.example:443?type=grpc&serviceName=svc&path=p",
       R"({"grpc-opts":{"grpc-service-name":"svc"},"name":"Internal API","network":"grpc","password":"p","port":443,"server":"h.example","tls":true,"type":"trojan"})"},
      {"tuic", "tuic://uuid-3:pw@h.example?congestion_control=bbr&alpn=h3",
       R"({"alpn":["h3"],"congestion-controller":"bbr","name":"Internal API","password":"pw","port":443,"server":"h.example","type":"tuic","uuid":"uuid-3"})"},
      {"ss user info in base64", "ss://" + b64("aes-128-gcm:pa:ss", true, false) + "@1.2.3.4:8388#n",
       R"({"cipher":"aes-128-gcm","name":"Internal API","password":"pa:ss","port":8388,"server":"1.2.3.4","type":"ss"})"},
      {"ss plain user info", "ss://chacha20-ietf-poly1305:pw@1.2.3.4:8388",
       R"({"cipher":"chacha20-ietf-poly1305","name":"Internal API","password":"pw","port":8388,"server":"1.2.3.4","type":"ss"})"},
      {"ss whole link base64", "ss://" + b64("aes-256-gcm:pw@5.6.7.8:443") + "#name",
       R"({"cipher":"aes-256-gcm","name":"Internal API","password":"pw","port":443,"server":"5.6.7.8","type":"ss"})"},
      {"vmess", "vmess://" + b64(vmess_json),
       R"({"alterId":0,"cipher":"auto","name":"Internal API","network":"ws","port":443,"server":"v.example","servername":"s.example","tls":true,"type":"vmess","uuid":"uuid-1","ws-opts":{"headers":{"Host":"h.example"},"path":"/ray"}})"},
      {"vmess repeated prefix and numbers", "vmess://vmess://" + b64(R"({"add":"v","port":8080,"id":"i","aid":"+4","net":7})") + "#x",
       R"({"alterId":4,"cipher":"auto","name":"Internal API","port":8080,"server":"v","tls":false,"type":"vmess","uuid":"i"})"},
      {"repeated query keys keep the last", "trojan://p@h.example?sni=a&sni=b",
       R"({"name":"Internal API","password":"p","port":443,"server":"h.example","servername":"b","sni":"b","tls":true,"type":"trojan"})"},
      {"surrounding white space", "  \n trojan://p@h.example:1 \t",
       R"({"name":"Internal API","password":"p","port":1,"server":"h.example","tls":true,"type":"trojan"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proxy_of(c.link), ordered_json::parse(c.proxy));
  }
}

TEST(Configuration, MappingsKeepTheirKeysAndLoseTheirName) {
  EXPECT_EQ(proxy_of("{type: ss, name: mine, server: a, port: 1, cipher: aes-128-gcm, password: p}"),
            ordered_json::parse(R"({"type":"ss","name":"Internal API","server":"a","port":1,"cipher":"aes-128-gcm","password":"p"})"));
  EXPECT_EQ(proxy_of(R"({"proxies": [{"server": "a", "type": "trojan", "port": 443, "password": "x"}]})"),
            ordered_json::parse(R"({"server":"a","type":"trojan","port":443,"password":"x","name":"Internal API"})"));
  EXPECT_EQ(proxy_of("proxies:\n  - name: GLOBAL\n    type: socks5\n    server: 127.0.0.1\n    port: 1080\nrules: [x]\n"),
            ordered_json::parse(R"({"name":"Internal API","type":"socks5","server":"127.0.0.1","port":1080})"));
}

struct FailureCase {
  const char* name;
  std::string input;
  const char* error;
};

TEST(Configuration, Failures) {
  const FailureCase cases[] = {
      {"too long", std::string(32769, ' '), "Invalid proxy configuration"},
      {"not yaml", "{a: [", "Invalid proxy configuration"},
      {"scalar", "hello", "Invalid proxy configuration"},
      {"empty", "", "Invalid proxy configuration"},
      {"list", "[1, 2]", "Invalid proxy configuration"},
      {"proxies not a list", "proxies: {a: 1}", "Invalid proxy configuration"},
      {"two proxies", "proxies: [{type: ss}, {type: ss}]", "Exactly one internal proxy is required"},
      {"no proxies", "proxies: []", "Exactly one internal proxy is required"},
      {"proxy not mapping", "proxies: [x]", "Invalid proxy configuration"},
      {"mapping without type fails normalize", "{server: a}", "Invalid proxy configuration"},
      {"mapping with local file", "{type: trojan, server: a, port: 1, ca: /etc/ca.pem}", "Invalid proxy configuration"},
      {"vmess not base64", "vmess://%%%", "Invalid proxy link"},
      {"vmess not json", "vmess://" + std::string("bm90IGpzb24="), "Invalid proxy link"},
      {"vmess bad port", "vmess://" + std::string("eyJwb3J0IjoiNDQzYSJ9"), "Invalid proxy port"},  // {"port":"443a"}
      {"vmess h2", "vmess://" + std::string("eyJwb3J0Ijo0NDMsIm5ldCI6ImgyIn0="), "Use a Clash mapping for this transport"},
      {"unknown scheme", "wireguard://k@h:1", "Use a Clash proxy mapping for this protocol"},
      {"no host", "ss://", "Invalid proxy server"},
      {"unparsable link", "trojan://p@h:99999", "Invalid proxy link"},
      {"socks without port", "socks://u:p@h.example", "Invalid proxy port"},
      {"ss without port", "ss://aes-128-gcm:pw@h.example", "Invalid proxy port"},
      {"ss bad base64 user", "ss://!!!@h.example:1", "Invalid proxy link"},
      {"ss without colon", "ss://" + std::string("YWJj") + "@h.example:1", "Invalid Shadowsocks credentials"},
      {"ss plugin", "ss://aes-128-gcm:pw@h.example:1?plugin=obfs-local", "Use a Clash mapping for Shadowsocks plugins"},
      {"ss whole link not base64", "ss://***", "Invalid proxy link"},
      {"h2 transport", "vless://u@h.example:443?type=h2", "Use a Clash mapping for this transport"},
      {"quic transport", "trojan://p@h.example?type=quic", "Use a Clash mapping for this transport"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = configuration(c.input);
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(Configuration, LengthLimitIsExact) {
  std::string link = "trojan://p@h.example:1";
  std::string padded = link + std::string(32768 - link.size(), ' ');
  EXPECT_TRUE(configuration(padded));
  EXPECT_EQ(configuration(padded + " ").error(), "Invalid proxy configuration");
}

TEST(Decode, TriesFourVariantsAndNeedsUtf8) {
  struct Case {
    std::string in;
    std::expected<std::string, std::string> out;
  };
  const Case cases[] = {
      {"aGk=", "hi"},           {"aGk", "hi"},          {"", ""},
      {"-_-_", "\xFB\xFF\xBF"}, {"5L2g5aW9", "你好"},  {"aGk==", std::unexpected("Invalid proxy link")},
      {"a", std::unexpected("Invalid proxy link")},       {"aGk=aGk=", std::unexpected("Invalid proxy link")},
      {"aGl=", std::unexpected("Invalid proxy link")},    // non-zero trailing bits
      {"/w==", std::unexpected("Invalid proxy link")},    // 0xFF is not UTF-8
      {"aG k=", std::unexpected("Invalid proxy link")},
  };
  for (const auto& c : cases) {
    auto got = decode(c.in);
    if (c.in == "-_-_") {
      // Valid base64, but the bytes are not UTF-8.
      EXPECT_EQ(got, std::unexpected(std::string("Invalid proxy link")));
      continue;
    }
    EXPECT_EQ(got, c.out) << c.in;
  }
  EXPECT_EQ(decode(b64("a?b>c", true, false)), std::string("a?b>c"));
  EXPECT_EQ(decode(b64("a?b>c", false, true)), std::string("a?b>c"));
}

TEST(Percent, DecodesAndReplacesInvalidBytes) {
  EXPECT_EQ(percent("a%20b+c%2B"), "a b+c+");
  EXPECT_EQ(percent("%E4%BD%A0%zz%4"), "你%zz%4");
  EXPECT_EQ(percent("%FF"), "\xEF\xBF\xBD");
}

TEST(Transport, AddsOptionsPerNetwork) {
  nlohmann::json proxy = nlohmann::json::object();
  EXPECT_TRUE(transport(proxy, "", "/p", "h"));
  EXPECT_TRUE(transport(proxy, "tcp", "/p", "h"));
  EXPECT_TRUE(proxy.empty());
  EXPECT_TRUE(transport(proxy, "ws", "", ""));
  EXPECT_EQ(proxy, nlohmann::json::parse(R"({"network":"ws","ws-opts":{"path":"/","headers":{"Host":""}}})"));
  nlohmann::json grpc = nlohmann::json::object();
  EXPECT_TRUE(transport(grpc, "grpc", "svc", "ignored"));
  EXPECT_EQ(grpc, nlohmann::json::parse(R"({"network":"grpc","grpc-opts":{"grpc-service-name":"svc"}})"));
  nlohmann::json other = nlohmann::json::object();
  EXPECT_EQ(transport(other, "WS", "", "").error(), "Use a Clash mapping for this transport");
}

}  // namespace
}  // namespace orvalo::node_link
