// A scripted helper for tests.
//
//   fake_helper --validate          reads the configuration from stdin; a text
//                                   containing "invalid" is rejected, one
//                                   containing "slow-rules" times out.
//   fake_helper UID SOCKET TOKEN ROLE
//                                   serves one control connection on SOCKET.
//
// Behaviour comes from the environment:
//   FAKE_HELPER_START   "never-listen" (sleep without a socket), "exit"
//                       (exit at once), "stall-start" (accept, log the start
//                       request, then neither answer nor remove the socket:
//                       a helper stuck in its start, as the real one is
//                       while it loads rule providers; sleeps 60 s), or
//                       unset.
//   FAKE_HELPER_SCRIPT  a JSON object mapping a request op to an action:
//                       "ok" (default), "refuse", "garbage", "close", "hang",
//                       "die", "tun-lost" (status only: TUN reported off),
//                       "tun-lost-later" (status only: from the second on).
//   FAKE_HELPER_LOG     a file that gets one line per event: "args ..." and
//                       every request line as received.
// "latency" answers {"delay": 10 * length of the node name}; a node named
// "refused-*" is refused, "nodelay-*" answers a non-numeric delay, "slow-*"
// answers after 30 s.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

void log_line(const std::string& line) {
  if (const char* path = std::getenv("FAKE_HELPER_LOG")) {
    std::ofstream(path, std::ios::app) << line << "\n";
  }
}

json script() {
  const char* text = std::getenv("FAKE_HELPER_SCRIPT");
  if (text == nullptr) return json::object();
  json value = json::parse(text, nullptr, false);
  return value.is_object() ? value : json::object();
}

int validate() {
  const std::string config((std::istreambuf_iterator<char>(std::cin)), {});
  if (config.find("slow-rules") != std::string::npos) {
    std::cerr << "rule-set download: 配置校验超时\n";
    return 1;
  }
  if (config.find("invalid") != std::string::npos) {
    std::cerr << "configuration rejected\n";
    return 1;
  }
  return 0;
}

// Waits up to `limit` unless the client hangs up first (a stalled helper must
// still go away when its control connection closes). False: the client left.
bool stall(int fd, std::chrono::seconds limit) {
  pollfd watch{fd, POLLRDHUP, 0};
  const int ready = ::poll(&watch, 1, static_cast<int>(limit.count() * 1000));
  return ready == 0;
}

bool send_text(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--validate") return validate();
  if (argc != 5) return 2;
  const std::string socket_path = argv[2];
  const char* from_environment = std::getenv("ORVALO_HELPER_TOKEN");
  const std::string token = std::string(argv[3]) == "-" && from_environment != nullptr
                                ? std::string(from_environment)
                                : std::string(argv[3]);
  log_line(std::string("args ") + argv[1] + " " + argv[2] + " " + argv[3] + " " + argv[4]);

  const char* start = std::getenv("FAKE_HELPER_START");
  const std::string start_mode = start != nullptr ? start : "";
  if (start_mode == "exit") return 3;
  if (start_mode == "never-listen") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }

  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
  ::unlink(socket_path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 4;
  ::chmod(socket_path.c_str(), 0600);
  ::listen(listener, 1);
  if (start_mode == "stall-start") {
    const int client = ::accept(listener, nullptr, nullptr);
    std::string line;
    char byte = 0;
    while (client >= 0 && ::read(client, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
    log_line(line);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  const int fd = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ::unlink(socket_path.c_str());
  if (fd < 0) return 5;

  const json actions = script();
  bool tun = false;
  bool system_proxy = false;
  std::string mode = "rule";
  int statuses = 0;
  std::string pending;
  char chunk[65536];
  for (;;) {
    const std::size_t feed = pending.find('\n');
    if (feed == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof(chunk));
      if (n <= 0) return 0;  // the client closed the channel: exit
      pending.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    const std::string line = pending.substr(0, feed);
    pending.erase(0, feed + 1);
    log_line(line);
    const json request = json::parse(line, nullptr, false);
    const std::string op = request.is_object() ? request.value("op", "") : "";
    const std::string action = actions.contains(op) ? actions[op].get<std::string>() : "ok";

    if (action == "die") _exit(9);
    if (action == "close") return 0;
    if (action == "hang") {
      stall(fd, std::chrono::seconds(60));
      return 0;
    }
    if (action == "garbage") {
      send_text(fd, "this is not json\n");
      continue;
    }
    json answer = json::object();
    if (action == "refuse") {
      answer = {{"error", op + " refused"}};
    } else if (op == "start") {
      if (request.value("token", "") != token) {
        answer = {{"error", "token mismatch"}};
      } else {
        tun = request.value("tun", false);
        system_proxy = request.value("system_proxy", false);
        mode = request.value("mode", "rule");
      }
    } else if (op == "status") {
      ++statuses;
      answer = {{"up", 100},
                {"down", 200},
                {"system_proxy", system_proxy},
                {"tun", action == "tun-lost" || (action == "tun-lost-later" && statuses > 1) ? false : tun},
                {"mode", mode},
                {"connectivity", "online"},
                {"stats", {{"proxy_port", 0}, {"upload_total", 1234}}}};
    } else if (op == "mode") {
      mode = request.value("mode", mode);
    } else if (op == "connections") {
      answer = {{"items", json::array({{{"id", "c1"}}})}, {"total", 1}, {"truncated", false}};
    } else if (op == "close-connection") {
      answer = {{"closed", request.value("id", "")}};
    } else if (op == "latency") {
      const std::string node = request.value("node", "");
      if (node.rfind("refused-", 0) == 0) {
        answer = {{"error", "节点超时"}};
      } else if (node.rfind("nodelay-", 0) == 0) {
        answer = {{"delay", "n/a"}};
      } else {
        if (node.rfind("slow-", 0) == 0 && !stall(fd, std::chrono::seconds(30))) return 0;
        answer = {{"delay", 10 * node.size()}};
      }
    }
    if (!send_text(fd, answer.dump() + "\n")) return 0;
    if (op == "stop" && action == "ok") return 0;
  }
}
