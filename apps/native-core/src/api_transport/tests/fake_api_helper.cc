// A stand-in for our helper in `--api` mode, for the worker tests.
//
// Arguments as the real helper takes them: uid, socket path, token, --api.
// It listens on the socket, reads the start request line, answers with the
// port of a small HTTP CONNECT proxy on 127.0.0.1 that demands basic
// authentication with the worker's user name and the token, and exits when
// its control connection closes. Every CONNECT goes to 127.0.0.1 at the
// requested port, whatever host was named, so a test panel on loopback can
// stand for any origin.
//
// ORVALO_FAKE_HELPER_MODE picks a misbehaviour: "exit" (exit at once),
// "nolisten" (never open the socket), "port0", "port70000", "garbage" (bad
// start answers).
// ORVALO_FAKE_HELPER_LOG names a file that gets one line per event:
// "start <request line>", "trailing <bytes after the line>", "connect
// <target> <ok|denied>", "closed".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex log_mutex;
std::string token;

void log_line(const std::string& line) {
  const char* path = std::getenv("ORVALO_FAKE_HELPER_LOG");
  if (path == nullptr) return;
  std::lock_guard lock(log_mutex);
  std::ofstream(path, std::ios::app) << line << "\n";
}

std::string basic(const std::string& user, const std::string& password) {
  const std::string plain = user + ":" + password;
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void relay(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (::poll(fds, 2, 30000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (!send_all(fds[1 - i].fd, std::string(buf, static_cast<std::size_t>(n)))) return;
    }
  }
}

void serve_proxy_client(int client) {
  std::string head;
  char c;
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(client, &c, 1, 0) != 1) {
      ::close(client);
      return;
    }
    head.push_back(c);
  }
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  const std::string method = head.substr(0, sp1);
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string expected = "Proxy-Authorization: Basic " + basic("orvalo", token) + "\r\n";
  const bool authorised = head.find(expected) != std::string::npos;
  log_line("connect " + target + (authorised ? " ok" : " denied"));
  if (method != "CONNECT" || !authorised) {
    send_all(client,
             "HTTP/1.1 407 Proxy Authentication Required\r\n"
             "Proxy-Authenticate: Basic realm=\"api\"\r\nContent-Length: 0\r\n\r\n");
    ::close(client);
    return;
  }
  const int port = std::atoi(target.substr(target.rfind(':') + 1).c_str());
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  } else if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    relay(client, upstream);
  }
  ::close(upstream);
  ::close(client);
}

int open_proxy(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[4]) != "--api") return 2;
  const std::string socket_path = argv[2];
  token = argv[3];
  if (token == "-") {
    const char* given = std::getenv("ORVALO_HELPER_TOKEN");
    token = given != nullptr ? given : "";
  }
  const char* mode_env = std::getenv("ORVALO_FAKE_HELPER_MODE");
  const std::string mode = mode_env == nullptr ? "proxy" : mode_env;
  if (mode == "exit") return 3;
  if (mode == "nolisten") {
    ::sleep(7);
    return 0;
  }

  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ::unlink(socket_path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0) {
    return 4;
  }
  ::chmod(socket_path.c_str(), 0600);
  const int control = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ::unlink(socket_path.c_str());
  if (control < 0) return 5;

  std::string line;
  char c;
  while (::recv(control, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
  log_line("start " + line);

  std::uint16_t port = 0;
  const int proxy = open_proxy(port);
  std::string answer = "{\"port\":" + std::to_string(port) + ",\"note\":\"fake\"}\n";
  if (mode == "port0") answer = "{\"port\":0}\n";
  if (mode == "port70000") answer = "{\"port\":70000}\n";
  if (mode == "garbage") answer = "started\n";
  send_all(control, answer);
  std::thread([proxy] {
    while (true) {
      const int client = ::accept(proxy, nullptr, nullptr);
      if (client < 0) return;
      std::thread(serve_proxy_client, client).detach();
    }
  }).detach();

  std::string trailing;
  char buf[256];
  ssize_t n;
  while ((n = ::recv(control, buf, sizeof buf, 0)) > 0) trailing.append(buf, static_cast<std::size_t>(n));
  log_line("trailing " + std::to_string(trailing.size()));
  log_line("closed");
  std::fflush(nullptr);
  ::_exit(0);
}
