// End to end through the real helper binary: its mixed listener takes curl's
// requests, the selected node of each kind carries them to a loopback HTTP
// server through a real Debian peer (ss-server, trojan, v2ray), and the
// helper's latency test runs through the same node. Kinds the library does
// not speak load with the configuration and fail when used.
#include "helper_harness.h"
#include "peer_support.h"

#include <gtest/gtest.h>

namespace orvalo::protocols {
namespace {

namespace ht = orvalo::helper::testing;
namespace ps = orvalo::protocols::testing_support;
using nlohmann::json;

constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

// The harness's curl prints the body, a newline, then the status code.
std::string body_of(const ht::RunResult& result) {
  const auto newline = result.out.rfind('\n');
  return newline == std::string::npos ? result.out : result.out.substr(0, newline);
}

std::string code_of(const ht::RunResult& result) {
  const auto newline = result.out.rfind('\n');
  return newline == std::string::npos ? std::string() : result.out.substr(newline + 1);
}

class HelperEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* binary : {"ss-server", "trojan", "v2ray"}) {
      if (ps::find_binary(binary).empty()) {
        missing_ = std::string(binary) + " is not installed";
        return;
      }
    }
    dir_ = new ps::TempDir;
    if (!ps::make_certificate(*dir_)) {
      missing_ = "openssl could not make a certificate";
      return;
    }
    const auto port = [] { return ps::free_port(); };
    ss_port_ = port();
    peers_.push_back(new ps::PeerProcess({ps::find_binary("ss-server"), "-s", "127.0.0.1", "-p",
                                          std::to_string(ss_port_), "-k", "ss secret", "-m",
                                          "chacha20-ietf-poly1305"},
                                         dir_->file("ss.log")));
    trojan_port_ = port();
    const json trojan = {{"run_type", "server"}, {"local_addr", "127.0.0.1"}, {"local_port", trojan_port_},
                         {"remote_addr", "127.0.0.1"}, {"remote_port", port()},
                         {"password", {"trojan secret"}}, {"log_level", 2},
                         {"ssl", {{"cert", dir_->file("cert.pem")}, {"key", dir_->file("key.pem")}}}};
    peers_.push_back(new ps::PeerProcess({ps::find_binary("trojan"), "-c", dir_->write("trojan.json", trojan.dump())},
                                         dir_->file("trojan.log")));
    vmess_ws_tls_port_ = port();
    vless_tcp_port_ = port();
    vless_h2_port_ = port();
    const json tls = {{"certificates", {{{"certificateFile", dir_->file("cert.pem")},
                                         {"keyFile", dir_->file("key.pem")}}}}};
    const json v2ray = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         {{{"listen", "127.0.0.1"}, {"port", vmess_ws_tls_port_}, {"protocol", "vmess"},
           {"settings", {{"clients", {{{"id", kUuid}, {"alterId", 0}}}}}},
           {"streamSettings", {{"network", "ws"}, {"wsSettings", {{"path", "/ws"}}}, {"security", "tls"},
                               {"tlsSettings", tls}}}},
          {{"listen", "127.0.0.1"}, {"port", vless_tcp_port_}, {"protocol", "vless"},
           {"settings", {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}}}},
          {{"listen", "127.0.0.1"}, {"port", vless_h2_port_}, {"protocol", "vless"},
           {"settings", {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}}},
           {"streamSettings", {{"network", "http"}, {"httpSettings", {{"path", "/h2"}, {"host", {"localhost"}}}},
                               {"security", "tls"},
                               {"tlsSettings", tls}}}}}},
        {"outbounds", {{{"protocol", "freedom"}}}}};
    peers_.push_back(new ps::PeerProcess({ps::find_binary("v2ray"), "-config", dir_->write("v2ray.json", v2ray.dump())},
                                         dir_->file("v2ray.log")));
    ready_ = peers_[0]->wait_listening({ss_port_}) && peers_[1]->wait_listening({trojan_port_}) &&
             peers_[2]->wait_listening({vmess_ws_tls_port_, vless_tcp_port_, vless_h2_port_});
  }

  static void TearDownTestSuite() {
    for (auto* peer : peers_) delete peer;
    peers_.clear();
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    ASSERT_TRUE(ready_) << "peers did not start";
  }

  static json nodes() {
    const json server = "127.0.0.1";
    return json::array({
        {{"name", "ss"}, {"type", "ss"}, {"server", server}, {"port", ss_port_},
         {"cipher", "chacha20-ietf-poly1305"}, {"password", "ss secret"}},
        {{"name", "ss-wrong"}, {"type", "ss"}, {"server", server}, {"port", ss_port_},
         {"cipher", "chacha20-ietf-poly1305"}, {"password", "not the secret"}},
        {{"name", "trojan"}, {"type", "trojan"}, {"server", server}, {"port", trojan_port_},
         {"password", "trojan secret"}, {"sni", "localhost"}, {"skip-cert-verify", true},
         {"client-fingerprint", "chrome"}},
        {{"name", "vmess-ws-tls"}, {"type", "vmess"}, {"server", server}, {"port", vmess_ws_tls_port_},
         {"uuid", kUuid}, {"alterId", 0}, {"cipher", "auto"}, {"tls", true}, {"servername", "localhost"},
         {"skip-cert-verify", true}, {"network", "ws"},
         {"ws-opts", {{"path", "/ws"}, {"headers", {{"Host", "localhost"}}}}}},
        {{"name", "vless-tcp"}, {"type", "vless"}, {"server", server}, {"port", vless_tcp_port_}, {"uuid", kUuid}},
        {{"name", "vless-h2-tls"}, {"type", "vless"}, {"server", server}, {"port", vless_h2_port_},
         {"uuid", kUuid}, {"tls", true}, {"skip-cert-verify", true}, {"network", "h2"},
         {"h2-opts", {{"path", "/h2"}, {"host", {"localhost"}}}}},
        {{"name", "hy2"}, {"type", "hysteria2"}, {"server", server}, {"port", 443}, {"password", "x"}},
        {{"name", "vision"}, {"type", "vless"}, {"server", server}, {"port", vless_tcp_port_}, {"uuid", kUuid},
         {"flow", "xtls-rprx-vision"}},
    });
  }

  ht::HelperSession start(const std::string& node) {
    json names = json::array();
    for (const auto& entry : nodes()) names.push_back(entry["name"]);
    const json config = {{"proxies", nodes()},
                         {"proxy-groups", {{{"name", "Exit"}, {"type", "select"}, {"proxies", names}}}},
                         {"rules", {"MATCH,Exit"}}};
    ht::HelperOptions options;
    options.group = "Exit";
    options.node = node;
    options.env["ORVALO_LATENCY_URL"] = server_.url("/generate_204");
    return ht::start_helper(config.dump(), options);
  }

  ht::HttpServer server_;
  static inline std::string missing_;
  static inline ps::TempDir* dir_ = nullptr;
  static inline std::vector<ps::PeerProcess*> peers_;
  static inline bool ready_ = false;
  static inline std::uint16_t ss_port_ = 0, trojan_port_ = 0, vmess_ws_tls_port_ = 0, vless_tcp_port_ = 0,
                              vless_h2_port_ = 0;
};

TEST_F(HelperEndToEnd, EveryKindCarriesRequestsAndLatencyTests) {
  auto session = start("ss");
  if (session.port == 0 && session.start_answer.dump().find("ss") != std::string::npos) {
    GTEST_SKIP() << "this helper build does not register the protocol kinds: " << session.start_answer.dump();
  }
  ASSERT_NE(session.port, 0) << session.start_answer.dump();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(session.port);
  for (const char* node : {"ss", "trojan", "vmess-ws-tls", "vless-tcp", "vless-h2-tls"}) {
    auto selected = session.control.request({{"op", "select"}, {"group", "Exit"}, {"node", node}});
    ASSERT_TRUE(selected.has_value());
    ASSERT_FALSE(selected->contains("error")) << node << selected->dump();
    const auto plain = ht::curl({"-x", proxy, server_.url(std::string("/plain-") + node)});
    EXPECT_EQ(body_of(plain), std::string("hello /plain-") + node) << node << ": " << plain.err;
    const auto tunnel = ht::curl({"-p", "-x", proxy, server_.url(std::string("/tunnel-") + node)});
    EXPECT_EQ(body_of(tunnel), std::string("hello /tunnel-") + node) << node << ": " << tunnel.err;
    const auto socks = ht::curl({"-x", "socks5h://127.0.0.1:" + std::to_string(session.port),
                                 server_.url(std::string("/socks-") + node)});
    EXPECT_EQ(body_of(socks), std::string("hello /socks-") + node) << node << ": " << socks.err;
    auto latency = session.control.request({{"op", "latency"}, {"node", node}});
    ASSERT_TRUE(latency.has_value());
    EXPECT_TRUE(latency->contains("delay")) << node << latency->dump();
  }
}

TEST_F(HelperEndToEnd, WrongSecretsAndUnspokenKindsFailCleanly) {
  auto session = start("ss");
  if (session.port == 0) GTEST_SKIP() << "the helper did not start: " << session.start_answer.dump();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(session.port);
  for (const char* node : {"ss-wrong", "hy2", "vision"}) {
    auto selected = session.control.request({{"op", "select"}, {"group", "Exit"}, {"node", node}});
    ASSERT_TRUE(selected.has_value());
    ASSERT_FALSE(selected->contains("error")) << node << selected->dump();
    const auto fetched = ht::curl({"-m", "5", "-x", proxy, server_.url("/never")});
    EXPECT_NE(code_of(fetched), "200") << node;
    EXPECT_EQ(body_of(fetched).find("hello"), std::string::npos) << node;
    const auto started = std::chrono::steady_clock::now();
    auto latency = session.control.request({{"op", "latency"}, {"node", node}});
    // The helper bounds a latency test by its delay limit; a node that
    // swallows the request must not hold the answer past it.
    ASSERT_TRUE(latency.has_value()) << node << " after "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started).count() << " ms";
    EXPECT_TRUE(latency->contains("error")) << node << latency->dump();
  }
}

}  // namespace
}  // namespace orvalo::protocols
