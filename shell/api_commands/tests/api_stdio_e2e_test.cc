// Runs the real `app --stdio` with a private data directory and drives the
// api_transport command over its standard streams, against a loopback panel.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_transport/tests/test_support.h"
#include "shell/testing/stdio_app_run.h"
#include "testing/loopback_server.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::Response;

// Starts the app with `environment` added and returns its answers (events
// left out). Bounded: the child is killed after 60 s.
std::vector<json> run_app(const std::vector<std::string>& environment, const std::string& input) {
  auto run = test_support::run_stdio_app(environment, input, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0);
  std::vector<json> lines;
  for (auto& value : run.lines) {
    if (value.is_object() && value.contains("event")) continue;  // events are not answers
    lines.push_back(std::move(value));
  }
  return lines;
}

std::string api(const std::string& op, const json& args = nullptr) {
  json line{{"command", "api_transport"}, {"args", {{"op", op}}}};
  if (!args.is_null()) line["args"]["args"] = args;
  return line.dump() + "\n";
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(ApiStdio, PanelRequestsThroughTheLineProtocol) {
  auto ca = testing::TestCa::create();
  auto server = testing::LoopbackServer::https(ca);
  server->route("/user/info", [](const testing::Request& request) {
    return Response::text(request.method + ":" + request.body + ":" +
                          request.header("X-Custom").value_or(""));
  });
  api_transport::test::TempDir home;
  const std::string token(64, '7');
  const json bound{{"origin", server->origin()}, {"map_token", token}};
  json fetch = bound;
  fetch["path"] = "/user/info?x=1";
  fetch["method"] = "POST";
  fetch["headers"] = {{"X-Custom", "yes"}, {"Host", "elsewhere"}};
  fetch["body"] = {111, 107};
  json elsewhere = fetch;
  elsewhere["origin"] = "https://localhost:1";

  std::string input;
  input += api("status");
  input += api("enable", {{"enabled", true}});
  input += api("configure", bound);
  input += api("fetch", fetch);
  input += api("fetch", elsewhere);
  input += api("test", bound);
  input += api("ping");
  input += api("enable", {{"enabled", false}});
  const auto lines = run_app({"XDG_DATA_HOME=" + home.path().string(),
                              "ORVALO_EXTRA_CA_FILE=" + ca.certificate_file().string()},
                             input);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0]["ok"]["enabled"], false);
  EXPECT_EQ(lines[1]["ok"]["enabled"], true);
  EXPECT_EQ(lines[2]["ok"]["bypassed"], true);
  ASSERT_TRUE(lines[3].contains("ok")) << lines[3];
  EXPECT_EQ(lines[3]["ok"]["status"], 200);
  std::string body;
  for (const auto& byte : lines[3]["ok"]["body"]) body.push_back(static_cast<char>(byte.get<int>()));
  EXPECT_EQ(body, "POST:ok:yes");
  EXPECT_EQ(server->requests().back().target, "/user/info?x=1");
  EXPECT_EQ(lines[4], (json{{"error", "API_PROXY_CONFIG_UNAVAILABLE"}}));
  EXPECT_EQ(lines[5], (json{{"error", "API_PROXY_LOCAL_ORIGIN"}}));
  EXPECT_EQ(lines[6], (json{{"error", "API_PROXY_REQUEST_INVALID"}}));
  EXPECT_EQ(lines[7]["ok"]["enabled"], false);

  const fs::path dir = home.path() / "com.orvalo.apps" / "api-transport";
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "enabled"), 0600u);
  std::ifstream switch_file(dir / "enabled");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(switch_file), {}), "false");
}

}  // namespace
}  // namespace orvalo::shell
