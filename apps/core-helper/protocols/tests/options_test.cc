/*
 * Checks the proxy parser against literal JSON entries, with no network and no state shared
 * between tests. Accepted entries go through parse_proxy, and the tests read the typed result
 * field by field, including values the parser normalises or fills in itself. Refused entries go
 * through check_proxy, whose error carries both a message and a flag. The exact message text is
 * compared, so rewording an error in the parser means changing the table here too.
 */
#include "protocols/options.h"

#include <gtest/gtest.h>

namespace orvalo::protocols {
namespace {

using nlohmann::json;

TEST(Options, ReadsTheClashKeysOfEachKind) {
  // The port is given as the string "8388" and must come out as the number 8388. No tls key is
  // present, so TLS must stay off.
  auto ss = parse_proxy(json::parse(R"({"name":"a","type":"ss","server":"s.example","port":"8388",
      "cipher":"chacha20-ietf-poly1305","password":"p","udp":true})"));
  // ASSERT stops the test here on failure, because the lines below dereference the result and that
  // is undefined when it holds an error.
  ASSERT_TRUE(ss) << ss.error();
  EXPECT_EQ(ss->kind, Kind::shadowsocks);
  EXPECT_EQ(ss->port, 8388);
  EXPECT_TRUE(ss->udp);
  EXPECT_FALSE(ss->tls.enabled);

  // There is no "tls" key in this entry, yet TLS must be enabled. The server name is read from
  // "sni" here, while the VMess entry below uses "servername".
  auto trojan = parse_proxy(json::parse(R"({"type":"trojan","server":"t","port":443,"password":"p",
      "sni":"cdn.example","alpn":["h2","http/1.1"],"skip-cert-verify":true,"client-fingerprint":"chrome"})"));
  ASSERT_TRUE(trojan) << trojan.error();
  EXPECT_TRUE(trojan->tls.enabled);  // Trojan is always inside TLS
  EXPECT_EQ(trojan->tls.server_name, "cdn.example");
  EXPECT_EQ(trojan->tls.alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_TRUE(trojan->tls.skip_cert_verify);

  auto vmess = parse_proxy(json::parse(R"({"type":"vmess","server":"v","port":443,
      "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"cipher":"auto","tls":true,
      "servername":"v.example","network":"ws","ws-opts":{"path":"ray","headers":{"Host":"h.example","X":"1"}}})"));
  ASSERT_TRUE(vmess) << vmess.error();
  EXPECT_TRUE(vmess->tls.enabled);
  EXPECT_EQ(vmess->tls.server_name, "v.example");
  EXPECT_EQ(vmess->network, Network::ws);
  // The entry says "ray"; the parser must add the leading slash that an HTTP request path needs.
  EXPECT_EQ(vmess->ws.path, "/ray");
  EXPECT_EQ(vmess->ws.host, "h.example");
  // Two headers go in, Host and X. Host is expected in ws.host, so one header is left in the list.
  ASSERT_EQ(vmess->ws.headers.size(), 1u);

  // An empty flow counts as no flow and is accepted, while a named one is refused in the table of
  // the next test.
  auto vless = parse_proxy(json::parse(R"({"type":"vless","server":"v","port":443,
      "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"","network":"tcp"})"));
  ASSERT_TRUE(vless) << vless.error();
  EXPECT_EQ(vless->network, Network::tcp);

  auto grpc = parse_proxy(json::parse(R"({"type":"vless","server":"v","port":443,"tls":true,
      "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"grpc","grpc-opts":{"grpc-service-name":"svc"}})"));
  ASSERT_TRUE(grpc) << grpc.error();
  EXPECT_EQ(grpc->network, Network::grpc);
  EXPECT_EQ(grpc->grpc_service_name, "svc");
  // The entry has no alpn, so the parser must supply h2 itself, since gRPC runs over HTTP/2.
  EXPECT_EQ(grpc->tls.alpn, std::vector<std::string>{"h2"});

  auto h2 = parse_proxy(json::parse(R"({"type":"vmess","server":"v","port":443,"tls":true,
      "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"h2","h2-opts":{"host":["a.example"],"path":"p"}})"));
  ASSERT_TRUE(h2) << h2.error();
  EXPECT_EQ(h2->network, Network::h2);
  // The entry gives host as a list, but the result holds a single string, here the list's one
  // element. The path gains a slash as with ws.
  EXPECT_EQ(h2->h2_host, "a.example");
  EXPECT_EQ(h2->h2_path, "/p");
}

TEST(Options, RefusalsNameWhatIsMissingOrUnsupported) {
  // One table row: the JSON given to check_proxy and the error it must produce. Some rows also
  // lack other fields, such as hysteria2 without a password, so they fix which problem is reported
  // first.
  struct Case {
    const char* entry;
    const char* message;
    // True when the entry asks for something not supported, false when its data is missing or
    // malformed. An entry without a type counts as unsupported and is reported as "(none)", while
    // port 70000, above the 65535 limit, is merely invalid.
    bool unsupported;
  } cases[] = {
      {R"({"type":"hysteria2","server":"h","port":1})", "unsupported proxy type: hysteria2", true},
      {R"({"type":"tuic","server":"h","port":1})", "unsupported proxy type: tuic", true},
      {R"({"server":"h","port":1})", "unsupported proxy type: (none)", true},
      {R"({"type":"ss","server":"h","port":1,"cipher":"2022-blake3-aes-128-gcm","password":"x"})",
       "unsupported Shadowsocks cipher: 2022-blake3-aes-128-gcm (needs BLAKE3, which OpenSSL does not provide)", true},
      {R"({"type":"ss","server":"h","port":1,"cipher":"rc4-md5","password":"x"})",
       "unsupported Shadowsocks cipher: rc4-md5", true},
      {R"({"type":"ss","server":"h","port":1,"cipher":"aes-128-gcm","password":"x","plugin":"obfs"})",
       "unsupported Shadowsocks plugin: obfs", true},
      {R"({"type":"vless","server":"h","port":1,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision"})",
       "unsupported VLESS flow: xtls-rprx-vision", true},
      {R"({"type":"vless","server":"h","port":1,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","reality-opts":{}})",
       "unsupported option: reality-opts", true},
      {R"({"type":"vmess","server":"h","port":1,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"http"})",
       "unsupported transport: http", true},
      {R"({"type":"vmess","server":"h","port":1,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","cipher":"aes-128-cfb"})",
       "unsupported VMess cipher: aes-128-cfb", true},
      {R"({"type":"ss","port":1,"cipher":"aes-128-gcm","password":"x"})", "proxy server is missing", false},
      {R"({"type":"ss","server":"h","port":70000,"cipher":"aes-128-gcm","password":"x"})", "invalid proxy port", false},
      {R"({"type":"ss","server":"h","port":"12a","cipher":"aes-128-gcm","password":"x"})", "invalid proxy port", false},
      {R"({"type":"ss","server":"h","port":1,"cipher":"aes-128-gcm"})", "Shadowsocks password is missing", false},
      {R"({"type":"trojan","server":"h","port":1})", "Trojan password is missing", false},
      {R"({"type":"vmess","server":"h","port":1,"uuid":"nope"})", "invalid VMess uuid", false},
      {R"([1,2])", "invalid proxy entry", false},
  };
  for (const auto& c : cases) {
    const auto result = check_proxy(json::parse(c.entry));
    // The entry is printed with each failure because the rows share these lines. An accepted entry
    // ends the test, since error() may not be read from a result that holds a value; a wrong
    // message or flag lets the loop go on.
    ASSERT_FALSE(result) << c.entry;
    EXPECT_EQ(result.error().message, c.message) << c.entry;
    EXPECT_EQ(result.error().unsupported, c.unsupported) << c.entry;
  }
}

}  // namespace
}  // namespace orvalo::protocols
