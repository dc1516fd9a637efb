// Two network namespaces made by a test. Namespace "client" has only a
// veth link to namespace "node", which holds a SOCKS5 node (microsocks) on
// its veth address and an HTTP server on its loopback only, so the client
// reaches that server only through a TUN session that carries its traffic
// through the node. The node namespace also holds the client's name server
// (kDnsServer, an address that a TUN session captures, as an ISP's or a
// public resolver would be), a second HTTP server on its veth address that
// the client may reach directly, and a UDP echo server. Needs root,
// /dev/net/tun, microsocks and curl; skipped otherwise. Everything is
// removed again in TearDown, including any process still inside either
// namespace.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvalo::tun_testing {

namespace fs = std::filesystem;

inline constexpr const char* kMarker = "captured-through-the-node";
inline constexpr const char* kDirectMarker = "reached-directly";
// The client's name server, inside the node namespace. It knows two names:
// kDirectName (the node's veth address, where the direct server listens)
// and kEchoName (kDnsServer itself, where the UDP echo server listens).
inline constexpr const char* kDnsServer = "198.51.100.53";
inline constexpr const char* kDirectName = "direct.tun-test";
inline constexpr const char* kEchoName = "echo.tun-test";
inline constexpr std::uint16_t kDirectPort = 18081;
inline constexpr std::uint16_t kEchoPort = 7007;
// An IPv6 server in the node namespace. The client namespace has no IPv6
// route of its own there, so it is reached only through a session that
// captures IPv6 and carries it through the node.
inline constexpr const char* kServer6 = "2001:db8:6::53";
inline constexpr std::uint16_t kServer6Port = 18082;
inline constexpr const char* kMarker6 = "ipv6-through-the-node";

inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk{};
  std::size_t got = 0;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), got);
  pclose(pipe);
  return out;
}

inline pid_t spawn(const std::vector<std::string>& args, int* out_fd) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (out_fd != nullptr) {
    *out_fd = out[0];
  } else {
    close(out[0]);
  }
  return pid;
}

// Reads from `fd` until `text` has appeared or `seconds` passed.
inline bool read_until(int fd, std::string& seen, const std::string& text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[1024];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

class NetnsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "namespaces and TUN devices need root";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    if (access("/usr/bin/microsocks", X_OK) != 0 || access("/usr/bin/curl", X_OK) != 0) {
      GTEST_SKIP() << "needs microsocks and curl";
    }
    const std::string id = std::to_string(getpid() % 100000);
    client_ = "orvtun-c" + id;
    node_ = "orvtun-n" + id;
    subnet_ = "10.213." + std::to_string(getpid() % 250) + ".";
    const std::string veth_client = "ovc" + id;
    const std::string veth_node = "ovn" + id;
    ASSERT_EQ(std::system(("ip netns add " + client_).c_str()), 0);
    made_ = true;
    ASSERT_EQ(std::system(("ip netns add " + node_).c_str()), 0);
    const std::vector<std::string> steps = {
        "ip link add " + veth_client + " netns " + client_ + " type veth peer name " + veth_node + " netns " + node_,
        "ip -n " + client_ + " link set lo up",
        "ip -n " + node_ + " link set lo up",
        "ip -n " + client_ + " addr add " + subnet_ + "1/24 dev " + veth_client,
        "ip -n " + node_ + " addr add " + subnet_ + "2/24 dev " + veth_node,
        "ip -n " + client_ + " link set " + veth_client + " up",
        "ip -n " + node_ + " link set " + veth_node + " up",
        // The client's only default way out is the node's side of the link.
        "ip -n " + client_ + " route add default via " + subnet_ + "2",
        "ip -n " + node_ + " addr add " + std::string(kDnsServer) + "/32 dev " + veth_node,
        "ip -n " + node_ + " addr add " + std::string(kServer6) + "/128 dev " + veth_node + " nodad",
    };
    for (const auto& step : steps) ASSERT_EQ(std::system(step.c_str()), 0) << step;
    // The link-local address adds its route once duplicate detection is done;
    // the "before" picture must not be taken earlier.
    for (int i = 0; i < 100 && run("ip -n " + client_ + " -6 addr").find("tentative") != std::string::npos; ++i) {
      usleep(50000);
    }
    // ip netns exec mounts these over /etc/resolv.conf and /etc/hosts.
    fs::create_directories("/etc/netns/" + client_);
    fs::create_directories("/etc/netns/" + node_);
    std::ofstream("/etc/netns/" + client_ + "/resolv.conf")
        << "nameserver " << kDnsServer << "\noptions timeout:2 attempts:2\n";
    std::ofstream("/etc/netns/" + client_ + "/hosts") << "127.0.0.1 localhost\n";
    std::ofstream("/etc/netns/" + node_ + "/hosts") << "127.0.0.1 localhost tun-test.example\n";

    server_ = start_server(in_node([] { serve_http("127.0.0.1", 18080, kMarker); }));
    ASSERT_GT(server_, 0);
    const std::string node_address = subnet_ + "2";
    direct_ = start_server(in_node([node_address] { serve_http(node_address.c_str(), kDirectPort, kDirectMarker); }));
    ASSERT_GT(direct_, 0);
    server6_ = start_server(in_node([] { serve_http(kServer6, kServer6Port, kMarker6); }));
    ASSERT_GT(server6_, 0);
    dns_ = start_server(in_node([node_address] { serve_dns(node_address); }));
    ASSERT_GT(dns_, 0);
    echo_ = start_server(in_node([] { serve_udp_echo(); }));
    ASSERT_GT(echo_, 0);
    socks_ = spawn({"ip", "netns", "exec", node_, "microsocks", "-i", subnet_ + "2", "-p", "1080"}, nullptr);
    ASSERT_GT(socks_, 0);
    // Wait until the node listens.
    for (int i = 0; i < 100; ++i) {
      if (run("ip netns exec " + node_ + " ss -ltn").find(subnet_ + "2:1080") != std::string::npos) break;
      usleep(50000);
    }
  }

  void TearDown() override {
    for (pid_t pid : {session_, socks_, server_, direct_, server6_, dns_, echo_}) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    if (!made_) return;
    // A service or session helper a failed test left behind lives on in its
    // namespace; only processes inside our own two namespaces are ended.
    for (const auto& name : {client_, node_}) {
      for (int round = 0; round < 20; ++round) {
        const std::string pids = run("ip netns pids " + name + " 2>/dev/null");
        if (pids.find_first_of("0123456789") == std::string::npos) break;
        std::size_t at = 0;
        while ((at = pids.find_first_of("0123456789", at)) != std::string::npos) {
          const std::size_t end = pids.find_first_not_of("0123456789", at);
          kill(static_cast<pid_t>(std::stol(pids.substr(at, end - at))), SIGKILL);
          at = end;
        }
        usleep(50000);
      }
    }
    (void)std::system(("ip netns del " + client_ + " 2>/dev/null").c_str());
    (void)std::system(("ip netns del " + node_ + " 2>/dev/null").c_str());
    fs::remove_all("/etc/netns/" + client_);
    fs::remove_all("/etc/netns/" + node_);
  }

  // Runs `body` in a child that has entered the node namespace; the child's pid.
  template <typename Body>
  std::function<void()> in_node(Body body) {
    const std::string ns_path = "/run/netns/" + node_;
    return [ns_path, body] {
      const int ns = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(3);
      body();
      _exit(0);
    };
  }
  static pid_t start_server(const std::function<void()>& child) {
    const pid_t pid = fork();
    if (pid == 0) child();
    return pid;
  }

  // An HTTP server on an IPv4 or IPv6 address answering every request with
  // `body` (64 requests at most).
  static void serve_http(const char* address_text, std::uint16_t port, const char* body_text) {
    sockaddr_in address{};
    sockaddr_in6 address6{};
    const bool v6 = std::string(address_text).find(':') != std::string::npos;
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(port);
    if (inet_pton(v6 ? AF_INET6 : AF_INET, address_text, v6 ? static_cast<void*>(&address6.sin6_addr)
                                                             : static_cast<void*>(&address.sin_addr)) != 1) {
      _exit(4);
    }
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = v6 ? bind(fd, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0
                          : bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!bound || listen(fd, 8) != 0) _exit(4);
    for (int served = 0; served < 64; ++served) {
      const int client = accept(fd, nullptr, nullptr);
      if (client < 0) _exit(5);
      char request[2048];
      (void)!read(client, request, sizeof request);
      const std::string body = body_text;
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(client, reply.data(), reply.size());
      close(client);
    }
  }

  // The client's name server: A records for the two names it knows, an
  // empty answer for their other types, "no such name" for the rest.
  static void serve_dns(const std::string& node_address) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    inet_pton(AF_INET, kDnsServer, &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    in_addr direct{};
    in_addr echo{};
    inet_pton(AF_INET, node_address.c_str(), &direct);
    inet_pton(AF_INET, kDnsServer, &echo);
    for (int answered = 0; answered < 1000; ++answered) {
      unsigned char query[512];
      sockaddr_in peer{};
      socklen_t peer_size = sizeof peer;
      const ssize_t got = recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peer_size);
      if (got < 17) continue;
      std::string name;
      std::size_t at = 12;
      while (at < static_cast<std::size_t>(got) && query[at] != 0 && query[at] < 64) {
        if (!name.empty()) name.push_back('.');
        name.append(reinterpret_cast<const char*>(query + at + 1), query[at]);
        at += 1 + query[at];
      }
      if (at + 5 > static_cast<std::size_t>(got)) continue;
      const std::size_t question_end = at + 5;
      const bool type_a = query[at + 1] == 0 && query[at + 2] == 1;
      const in_addr* found = name == kDirectName ? &direct : name == kEchoName ? &echo : nullptr;
      std::vector<unsigned char> reply(query, query + question_end);
      reply[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x01));
      reply[3] = found != nullptr ? 0x80 : 0x83;  // RA; NOERROR or NXDOMAIN
      reply[6] = 0;
      reply[7] = found != nullptr && type_a ? 1 : 0;
      reply[8] = reply[9] = reply[10] = reply[11] = 0;
      if (found != nullptr && type_a) {
        const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
        reply.insert(reply.end(), std::begin(record), std::end(record));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&found->s_addr);
        reply.insert(reply.end(), bytes, bytes + 4);
      }
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_size);
    }
  }

  // Sends every datagram back with "echo:" in front.
  static void serve_udp_echo() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kEchoPort);
    inet_pton(AF_INET, kDnsServer, &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    for (int echoed = 0; echoed < 1000; ++echoed) {
      char datagram[2048];
      sockaddr_in peer{};
      socklen_t peer_size = sizeof peer;
      const ssize_t got = recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&peer), &peer_size);
      if (got < 0) continue;
      const std::string reply = "echo:" + std::string(datagram, static_cast<std::size_t>(got));
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_size);
    }
  }

  // The first IPv4 address the client namespace's resolver gives for `name`.
  std::string client_lookup(const std::string& name) {
    const std::string out = run("ip netns exec " + client_ + " getent ahostsv4 " + name);
    const auto end = out.find_first_of(" \t\n");
    return out.find_first_of("0123456789") == 0 && end != std::string::npos ? out.substr(0, end) : std::string();
  }

  // From the client namespace: `payload` in one datagram to address:port
  // (IPv4 or IPv6); the first answer, or "" when none came within a few tries.
  std::string udp_exchange(const std::string& address_text, std::uint16_t port, const std::string& payload) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    const std::string ns_path = "/run/netns/" + client_;
    const bool v6 = address_text.find(':') != std::string::npos;
    const pid_t pid = fork();
    if (pid == 0) {
      const int ns = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(3);
      const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
      timeval limit{2, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      sockaddr_in address{};
      sockaddr_in6 address6{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address6.sin6_family = AF_INET6;
      address6.sin6_port = htons(port);
      if (inet_pton(v6 ? AF_INET6 : AF_INET, address_text.c_str(),
                    v6 ? static_cast<void*>(&address6.sin6_addr) : static_cast<void*>(&address.sin_addr)) != 1) {
        _exit(4);
      }
      const auto* target = v6 ? reinterpret_cast<const sockaddr*>(&address6) : reinterpret_cast<const sockaddr*>(&address);
      const socklen_t target_size = v6 ? sizeof address6 : sizeof address;
      for (int attempt = 0; attempt < 3; ++attempt) {
        sendto(fd, payload.data(), payload.size(), 0, target, target_size);
        char reply[2048];
        const ssize_t got = recv(fd, reply, sizeof reply, 0);
        if (got > 0) {
          (void)!write(out[1], reply, static_cast<std::size_t>(got));
          _exit(0);
        }
      }
      _exit(5);
    }
    close(out[1]);
    std::string answer;
    char chunk[2048];
    ssize_t got = 0;
    while ((got = read(out[0], chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<std::size_t>(got));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return answer;
  }

  // A DNS query message for the A record of `name`, id 0xabcd.
  static std::string dns_query(const std::string& name) {
    std::string query = {'\xab', '\xcd', 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    while (start <= name.size()) {
      const auto dot = name.find('.', start);
      const std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      query.push_back(static_cast<char>(label.size()));
      query += label;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    query += std::string({0, 0, 1, 0, 1});
    return query;
  }

  // The TUN session helper (a process with --tun) running inside the client
  // namespace, waiting up to 2 s for it; -1 when there is none.
  pid_t tun_helper() {
    for (int attempt = 0; attempt < 40; ++attempt) {
      const std::string pids = run("ip netns pids " + client_);
      std::size_t at = 0;
      while ((at = pids.find_first_of("0123456789", at)) != std::string::npos) {
        const std::size_t end = pids.find_first_not_of("0123456789", at);
        const std::string pid = pids.substr(at, end - at);
        at = end;
        std::ifstream file("/proc/" + pid + "/cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (cmdline.find("--tun") != std::string::npos) return static_cast<pid_t>(std::stol(pid));
      }
      usleep(50000);
    }
    return -1;
  }

  std::string client_state(bool with_rules) {
    std::string state = run("ip -n " + client_ + " route show table all") +
                        run("ip -n " + client_ + " -6 route show table all") +
                        run("ip -n " + client_ + " -brief addr show");
    if (with_rules) state += run("ip -n " + client_ + " rule show") + run("ip -n " + client_ + " -6 rule show");
    return state;
  }

  // In the client namespace: a DNS query over TCP to an address routed into
  // the device. Exit 0 when the answer holds a fake address.
  int tcp_dns_lookup() {
    const std::string ns_path = "/run/netns/" + client_;  // no allocation after fork
    const pid_t pid = fork();
    if (pid == 0) {
      const int ns = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(3);
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      timeval limit{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(53);
      inet_pton(AF_INET, "198.18.0.2", &address.sin_addr);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
      const unsigned char query[] = {0, 33, 0xab, 0xcd, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                     7, 't', 'c', 'p', '-', 'd', 'n', 's', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e',
                                     0, 0, 1, 0, 1};
      if (write(fd, query, sizeof query) != static_cast<ssize_t>(sizeof query)) _exit(5);
      unsigned char reply[512];
      std::size_t got = 0;
      while (got < 2 || got < 2u + ((reply[0] << 8) | reply[1])) {
        const ssize_t n = read(fd, reply + got, sizeof reply - got);
        if (n <= 0) _exit(6);
        got += static_cast<std::size_t>(n);
      }
      _exit(got >= 6 && reply[2] == 0xab && reply[3] == 0xcd && reply[got - 4] == 198 && reply[got - 3] == 19 ? 0 : 7);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string client_;
  std::string node_;
  std::string subnet_;
  bool made_ = false;
  pid_t server_ = -1;
  pid_t direct_ = -1;
  pid_t server6_ = -1;
  pid_t dns_ = -1;
  pid_t echo_ = -1;
  pid_t socks_ = -1;
  pid_t session_ = -1;
};

}  // namespace orvalo::tun_testing
