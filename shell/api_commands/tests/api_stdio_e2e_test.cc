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
#include "testing/loopback_server.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::Response;

// Starts the app with `environment` added, writes `input`, closes its input
// and collects every output line. Bounded: the child is killed after 60 s.
std::vector<json> run_app(const std::vector<std::string>& environment, const std::string& input) {
  int to_child[2];
  int from_child[2];
  EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    ::execl(ORVALO_APP_PATH, ORVALO_APP_PATH, "--stdio", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  EXPECT_EQ(::write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(to_child[1]);

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "app did not finish; output so far:\n" << output;
      break;
    }
    pollfd readable{from_child[0], POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<json> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    auto value = json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << line;
    if (value.is_object() && value.contains("event")) continue;  // events are not answers
    lines.push_back(value);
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
