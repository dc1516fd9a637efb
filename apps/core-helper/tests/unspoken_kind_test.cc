// Nodes of kinds this build cannot speak (hysteria2, tuic, wireguard, a VLESS
// node with reality-opts) load with the rest of a subscription, and a
// connection or latency test through one fails with a message naming the
// kind, through the real helper binary; the other nodes keep working.
#include "helper_harness.h"

#include <gtest/gtest.h>

namespace orvalo::helper::testing {
namespace {

using nlohmann::json;

std::string body_of(const RunResult& result) {
  auto newline = result.out.rfind('\n');
  return newline == std::string::npos ? result.out : result.out.substr(0, newline);
}

std::string code_of(const RunResult& result) {
  auto newline = result.out.rfind('\n');
  return newline == std::string::npos ? std::string() : result.out.substr(newline + 1);
}

struct UnspokenNode {
  const char* name;
  const char* entry;  // one `proxies` entry in flow style
  const char* named;  // what the failure must name
};

// Ports 1 and 2 on loopback: nothing may be dialed there anyway, and were a
// dial attempted it would be refused rather than reach anything.
constexpr UnspokenNode kUnspoken[] = {
    {"hy2", "{name: hy2, type: hysteria2, server: 127.0.0.1, port: 1, password: x}", "hysteria2"},
    {"tuic", "{name: tuic, type: tuic, server: 127.0.0.1, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, "
             "password: x}",
     "tuic"},
    {"wg", "{name: wg, type: wireguard, server: 127.0.0.1, port: 2, private-key: "
           "eCtXsJZ27+4PbhDkHnB923tkUn2Gj59wZw5wFA75MnU=, public-key: "
           "Cr8hWlKvtDt7nrvf+f0brNQQzabAqrjfBvas9pmowjo=, ip: 172.16.0.2}",
     "wireguard"},
    {"reality", "{name: reality, type: vless, server: 127.0.0.1, port: 2, uuid: "
                "b831381d-6324-4d53-ad4f-8cda48b30811, tls: true, servername: localhost, reality-opts: "
                "{public-key: Cr8hWlKvtDt7nrvf+f0brNQQzabAqrjfBvas9pmowjo, short-id: 0123abcd}}",
     "reality-opts"},
};

TEST(UnspokenKindTest, ConnectionsAndLatencyTestsNameTheKindAndOtherNodesWork) {
#if !ORVALO_HAVE_PROTOCOLS
  GTEST_SKIP() << "this build has no protocols library";
#endif
  HttpServer server;
  std::string config = "proxies:\n";
  std::string names = "DIRECT";
  for (const auto& node : kUnspoken) {
    config += std::string("  - ") + node.entry + "\n";
    names += std::string(", ") + node.name;
  }
  config += "proxy-groups: [{name: Exit, type: select, proxies: [" + names + "]}]\nrules: ['MATCH,Exit']\n";
  HelperOptions options;
  options.group = "Exit";
  options.node = "DIRECT";
  options.env["ORVALO_LATENCY_URL"] = server.url("/generate_204");
  auto session = start_helper(config, options);
  ASSERT_NE(session.port, 0) << session.start_answer.dump();
  const std::string port = std::to_string(session.port);

  for (const auto& node : kUnspoken) {
    SCOPED_TRACE(node.name);
    auto selected = session.control.request({{"op", "select"}, {"group", "Exit"}, {"node", node.name}});
    ASSERT_TRUE(selected.has_value());
    ASSERT_FALSE(selected->contains("error")) << selected->dump();

    auto plain = curl({"-x", "http://127.0.0.1:" + port, server.url("/never")});
    EXPECT_EQ(code_of(plain), "502");
    EXPECT_NE(body_of(plain).find(node.named), std::string::npos) << body_of(plain);

    auto tunnel = curl({"-p", "-x", "http://127.0.0.1:" + port, server.url("/never")});
    EXPECT_NE(tunnel.exit_code, 0);
    EXPECT_NE(tunnel.err.find("502"), std::string::npos) << tunnel.err;

    auto socks = curl({"-x", "socks5h://127.0.0.1:" + port, server.url("/never")});
    EXPECT_NE(socks.exit_code, 0);
    EXPECT_EQ(body_of(socks).find("hello"), std::string::npos);

    auto latency = session.control.request({{"op", "latency"}, {"node", node.name}});
    ASSERT_TRUE(latency.has_value());
    ASSERT_TRUE(latency->contains("error")) << latency->dump();
    EXPECT_NE((*latency)["error"].get<std::string>().find(node.named), std::string::npos) << latency->dump();
  }
  EXPECT_EQ(server.requests(), 0);

  // The group's other member still carries traffic and answers latency tests.
  auto selected = session.control.request({{"op", "select"}, {"group", "Exit"}, {"node", "DIRECT"}});
  ASSERT_TRUE(selected.has_value());
  auto fetched = curl({"-x", "http://127.0.0.1:" + port, server.url("/direct")});
  EXPECT_EQ(body_of(fetched), "hello /direct") << fetched.err;
  auto latency = session.control.request({{"op", "latency"}, {"node", "DIRECT"}});
  ASSERT_TRUE(latency.has_value());
  EXPECT_TRUE(latency->contains("delay")) << latency->dump();
}

}  // namespace
}  // namespace orvalo::helper::testing
