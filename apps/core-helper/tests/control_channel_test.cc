// The control channel of the real helper binary: who may talk to it, what it
// answers before and after "start", and when it exits.
#include "helper_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace orvalo::helper::testing {
namespace {

const char* kDirectConfig = R"(
proxies: []
proxy-groups:
  - {name: Orvalo, type: select, proxies: [DIRECT]}
rules:
  - MATCH,Orvalo
mixed-port: 0
mode: rule
)";

nlohmann::json start_request(const std::string& token, const std::string& config = kDirectConfig) {
  return {{"op", "start"},   {"token", token}, {"config", config}, {"group", "Orvalo"},
          {"node", "DIRECT"}, {"mode", "rule"}, {"tun", false},     {"system_proxy", false},
          {"settings", nlohmann::json::object()}};
}

struct Spawned {
  Child process;
  std::string socket;
  std::string token;
};

Spawned spawn(const std::string& uid, const std::string& mode = "--user") {
  Spawned s;
  s.socket = socket_path();
  s.token = random_hex();
  s.process = Child({helper_path(), uid, s.socket, s.token, mode});
  return s;
}

std::string refusal(const std::optional<nlohmann::json>& answer) {
  if (!answer || !answer->is_object() || !answer->contains("error") || !(*answer)["error"].is_string()) {
    return {};
  }
  return (*answer)["error"].get<std::string>();
}

TEST(ControlChannelTest, SocketIsPrivateAndGoneAfterStart) {
  auto helper = spawn(std::to_string(::getuid()));
  ControlClient client;
  ASSERT_TRUE(client.connect(helper.socket));
  struct stat info {};
  ASSERT_EQ(::lstat(helper.socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto answer = client.request(start_request(helper.token));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(refusal(answer), "");
  EXPECT_TRUE((*answer)["port"].is_number_unsigned());
  EXPECT_NE(::lstat(helper.socket.c_str(), &info), 0) << "the path is removed once a session runs";
  client.close();
  EXPECT_EQ(helper.process.wait_exit(std::chrono::seconds(5)), 0) << "exits when the channel closes";
}

TEST(ControlChannelTest, RefusesAPeerWithAnotherUid) {
  // The helper is told the client is another user; our own connection then
  // comes from the wrong uid. As root the socket is handed to that user and
  // root can still connect, so the peer check itself is what refuses.
  auto helper = spawn(std::to_string(::getuid() + 4242));
  ControlClient client;
  ASSERT_TRUE(client.connect(helper.socket));
  // The helper refuses and closes as soon as it accepts, before reading a
  // byte: the send may meet a closed connection, the refusal is read anyway.
  (void)client.send_raw(start_request(helper.token).dump() + "\n");
  auto answer = client.read_line();
  EXPECT_NE(refusal(answer).find("用户"), std::string::npos);
  EXPECT_FALSE(client.read_line().has_value()) << "the refused connection is closed";
  EXPECT_FALSE(helper.process.wait_exit(std::chrono::milliseconds(200)).has_value())
      << "a stranger does not end the helper";
}

TEST(ControlChannelTest, WrongTokenAndEarlyRequestsAreRefusedThenTheClientStarts) {
  auto helper = spawn(std::to_string(::getuid()));
  {
    ControlClient client;
    ASSERT_TRUE(client.connect(helper.socket));
    EXPECT_EQ(refusal(client.request(start_request("0123456789abcdef0123456789abcdef"))), "会话令牌无效");
  }
  {
    ControlClient client;
    ASSERT_TRUE(client.connect(helper.socket));
    EXPECT_EQ(refusal(client.request({{"op", "status"}})), "请先发送 start 请求");
  }
  {
    ControlClient client;
    ASSERT_TRUE(client.connect(helper.socket));
    ASSERT_TRUE(client.send_raw("{not json\n"));
    EXPECT_NE(refusal(client.read_line()), "");
  }
  ControlClient client;
  ASSERT_TRUE(client.connect(helper.socket));
  auto answer = client.request(start_request(helper.token));
  EXPECT_EQ(refusal(answer), "");
  auto stopped = client.request({{"op", "stop"}});
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(refusal(stopped), "");
  EXPECT_EQ(helper.process.wait_exit(std::chrono::seconds(5)), 0);
}

TEST(ControlChannelTest, RefusedStartLeavesNothingListening) {
  auto helper = spawn(std::to_string(::getuid()));
  ControlClient client;
  ASSERT_TRUE(client.connect(helper.socket));
  auto bad = "proxies: [{name: v, type: carrier-pigeon, server: 127.0.0.1, port: 1}]\n";
  auto answer = client.request(start_request(helper.token, bad));
  EXPECT_NE(refusal(answer).find("carrier-pigeon"), std::string::npos);
  // No proxy port was opened: the helper's only listening socket is the
  // control socket, which a new client can still use.
  ControlClient retry;
  ASSERT_TRUE(retry.connect(helper.socket));
  EXPECT_EQ(refusal(retry.request(start_request(helper.token))), "");
}

TEST(ControlChannelTest, BadRequestsAfterStartAreAnsweredAndTheSessionGoesOn) {
  auto helper = spawn(std::to_string(::getuid()));
  ControlClient client;
  ASSERT_TRUE(client.connect(helper.socket));
  ASSERT_EQ(refusal(client.request(start_request(helper.token))), "");
  EXPECT_EQ(refusal(client.request({{"op", "teleport"}})), "未知请求: teleport");
  EXPECT_EQ(refusal(client.request({{"op", "mode"}, {"mode", "Global"}})), "无效代理模式");
  EXPECT_NE(refusal(client.request({{"op", "select"}, {"group", "Orvalo"}, {"node", "nope"}})), "");
  EXPECT_NE(refusal(client.request({{"op", "close-connection"}, {"id", "missing"}})), "");
  EXPECT_EQ(refusal(client.request({{"op", "latency"}, {"node", "nope"}})), "未知节点");
  ASSERT_TRUE(client.send_raw("[1,2,3]\n"));
  EXPECT_NE(refusal(client.read_line()), "");
  auto status = client.request({{"op", "status"}});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["mode"], "rule");
  EXPECT_EQ((*status)["tun"], false);
  EXPECT_EQ((*status)["system_proxy"], false);
  EXPECT_TRUE((*status)["up"].is_number_unsigned());
  EXPECT_TRUE((*status)["down"].is_number_unsigned());
  for (const char* key : {"proxy_port", "session_id", "traffic_available", "active_connections",
                          "core_memory", "uptime", "peak_up", "peak_down", "upload_total",
                          "download_total", "recent_requests", "dns_queries", "lan_ip",
                          "allow_lan"}) {
    EXPECT_TRUE((*status)["stats"].contains(key)) << key;
  }
}

TEST(ControlChannelTest, ALineOverTheLimitIsRefusedAndEndsTheSession) {
  auto helper = spawn(std::to_string(::getuid()));
  ControlClient client;
  ASSERT_TRUE(client.connect(helper.socket));
  ASSERT_EQ(refusal(client.request(start_request(helper.token))), "");
  std::string huge(64 * 1024 * 1024 + 16, 'x');
  client.send_raw(huge);  // the helper may stop reading before all of it is sent
  EXPECT_EQ(refusal(client.read_line()), "请求过大");
  EXPECT_EQ(helper.process.wait_exit(std::chrono::seconds(10)), 0);
}

TEST(ControlChannelTest, UnsafeSocketPlacesAreRefused) {
  auto dir = make_temp_dir();
  std::filesystem::permissions(dir, std::filesystem::perms::all);  // 0777 without the sticky bit
  auto path = (dir / "c.sock").string();
  Child helper({helper_path(), std::to_string(::getuid()), path, random_hex(), "--user"});
  EXPECT_EQ(helper.wait_exit(std::chrono::seconds(5)), 1);
  EXPECT_FALSE(std::filesystem::exists(path));

  auto taken = (dir / "taken.sock").string();
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  std::filesystem::create_symlink("/tmp", taken);
  Child second({helper_path(), std::to_string(::getuid()), taken, random_hex(), "--user"});
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(5)), 1) << "an existing path is never reused";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvalo::helper::testing
