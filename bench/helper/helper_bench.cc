// Benchmark of orvalo-core-helper against Debian's microsocks, in one run on
// loopback:
//   - bulk TCP transfer (1 GiB by default) straight to a local sink, through
//     the helper's mixed listener (SOCKS5, DIRECT rule) and through microsocks;
//   - connection setup rate for 10,000 short connections through each
//     (median of three interleaved rounds);
//   - 1,000 concurrent idle connections held through each, with the resident
//     memory of each proxy process;
//   - the helper's peak resident memory over the whole run.
// Prints the figures and the ratios the targets are stated in. Every loop is
// bounded by its count; every socket wait has a time limit.
//
// usage: helper_bench [--helper PATH] [--bytes N] [--connections N] [--idle N]
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<pid_t> children;

// Ends the run: the proxies started here go with it.
[[noreturn]] void fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "helper_bench: %s\n", message.c_str());
  for (pid_t pid : children) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::exit(1);
}

int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4096) != 0) {
    fail("cannot listen on loopback");
  }
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool send_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool recv_exact(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Opens a connection to 127.0.0.1:target, directly (proxy 0) or through a
// SOCKS5 proxy without authentication.
int open_path(std::uint16_t proxy, std::uint16_t target) {
  if (proxy == 0) {
    return connect_loopback(target);
  }
  int fd = connect_loopback(proxy);
  if (fd < 0) return -1;
  unsigned char greeting[] = {5, 1, 0};
  unsigned char choice[2];
  unsigned char request[] = {5, 1, 0, 1, 127, 0, 0, 1,
                             static_cast<unsigned char>(target >> 8),
                             static_cast<unsigned char>(target & 0xff)};
  unsigned char reply[10];
  if (!send_all(fd, greeting, sizeof(greeting)) || !recv_exact(fd, choice, 2) || choice[1] != 0 ||
      !send_all(fd, request, sizeof(request)) || !recv_exact(fd, reply, 10) || reply[1] != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Servers: a sink that counts bytes until the end and answers one byte; an
// echo that answers each byte it gets; a holder that keeps connections open.
class Server {
 public:
  enum class Kind { kSink, kEcho, kHold };
  explicit Server(Kind kind) : kind_(kind) {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~Server() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int fd : held_) ::close(fd);
  }
  std::uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (stop_) { ::close(fd); return; }
      if (kind_ == Kind::kHold) {
        held_.push_back(fd);
        continue;
      }
      std::thread([fd, kind = kind_] {
        timeval timeout{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::vector<char> buffer(256 * 1024);
        if (kind == Kind::kSink) {
          // The first 8 bytes say how many follow; the end mark answers them
          // all (no half close, which some proxies turn into a full close).
          std::uint64_t expected = 0;
          if (!recv_exact(fd, &expected, sizeof(expected))) {
            ::close(fd);
            return;
          }
          std::uint64_t received = 0;
          while (received < expected) {
            ssize_t n = ::recv(fd, buffer.data(),
                               static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), expected - received)), 0);
            if (n <= 0) break;
            received += static_cast<std::uint64_t>(n);
          }
          char done = 'k';
          send_all(fd, &done, 1);
        } else {
          char byte;
          while (::recv(fd, &byte, 1, 0) == 1) {
            if (!send_all(fd, &byte, 1)) break;
          }
        }
        ::close(fd);
      }).detach();
    }
  }
  Kind kind_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
};

double bulk_transfer(std::uint16_t proxy, std::uint16_t sink, std::uint64_t bytes) {
  int fd = open_path(proxy, sink);
  if (fd < 0) fail("bulk transfer: cannot open the path");
  std::vector<char> chunk(256 * 1024, 'x');
  auto begin = Clock::now();
  if (!send_all(fd, &bytes, sizeof(bytes))) fail("bulk transfer: send failed");
  std::uint64_t sent = 0;
  while (sent < bytes) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - sent));
    if (!send_all(fd, chunk.data(), n)) fail("bulk transfer: send failed");
    sent += n;
  }
  char done = 0;
  if (!recv_exact(fd, &done, 1)) fail("bulk transfer: no end mark from the sink");
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  ::close(fd);
  return static_cast<double>(bytes) / seconds;
}

double setup_rate(std::uint16_t proxy, std::uint16_t echo, int count) {
  const int threads = 8;
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  auto begin = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (next.fetch_add(1) < count) {
        int fd = open_path(proxy, echo);
        char byte = 'p';
        if (fd < 0 || !send_all(fd, &byte, 1) || !recv_exact(fd, &byte, 1)) {
          ++failures;
        }
        if (fd >= 0) ::close(fd);
      }
    });
  }
  for (auto& w : workers) w.join();
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (failures > 0) std::fprintf(stderr, "  (%d of %d connections failed)\n", failures.load(), count);
  return (count - failures.load()) / seconds;
}

std::uint64_t status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    }
  }
  return 0;
}

// CPU time (user + system) the process has used so far, in seconds,
// including threads that have ended.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stod(field);
    if (index == 15) { stime = std::stod(field); break; }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct IdleResult {
  int opened = 0;
  std::uint64_t rss_kib = 0;
};

IdleResult hold_idle(std::uint16_t proxy, std::uint16_t holder, int count, pid_t pid) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = open_path(proxy, holder);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  IdleResult result{static_cast<int>(fds.size()), status_kib(pid, "VmRSS:")};
  for (int fd : fds) ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return result;
}

pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  children.push_back(pid);
  return pid;
}

std::string hex_token() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 32; ++i) out.push_back("0123456789abcdef"[random() % 16]);
  return out;
}

struct Helper {
  pid_t pid = -1;
  int control = -1;
  std::uint16_t port = 0;
};

Helper start_helper(const std::string& path) {
  Helper helper;
  std::string socket_path = "/tmp/orvalo-probe-" + std::to_string(::getuid()) + "-" + hex_token() + ".sock";
  std::string token = hex_token();
  helper.pid = spawn({path, std::to_string(::getuid()), socket_path, token, "--user"});
  for (int i = 0; i < 200 && helper.control < 0; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      helper.control = fd;
    } else {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  if (helper.control < 0) fail("the helper did not open its control socket");
  nlohmann::json start = {
      {"op", "start"}, {"token", token}, {"group", "Bench"}, {"node", "DIRECT"}, {"mode", "rule"},
      {"tun", false}, {"system_proxy", false}, {"settings", nlohmann::json::object()},
      {"config", "proxy-groups: [{name: Bench, type: select, proxies: [DIRECT]}]\n"
                 "rules: ['IP-CIDR,127.0.0.0/8,DIRECT,no-resolve', 'MATCH,Bench']\n"}};
  std::string line = start.dump() + "\n";
  send_all(helper.control, line.data(), line.size());
  std::string answer;
  char c;
  while (::recv(helper.control, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("port")) fail("start refused: " + answer);
  helper.port = parsed["port"].get<std::uint16_t>();
  return helper;
}

std::uint16_t free_port() {
  std::uint16_t port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

void wait_port(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    int fd = connect_loopback(port);
    if (fd >= 0) { ::close(fd); return; }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  fail("peer did not start listening");
}

}  // namespace

int main(int argc, char** argv) {
  std::string helper_path = ORVALO_HELPER_PATH;
  std::uint64_t bytes = 1ull << 30;
  int connections = 10000;
  int idle = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--helper") helper_path = argv[i + 1];
    else if (flag == "--bytes") bytes = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--connections") connections = std::atoi(argv[i + 1]);
    else if (flag == "--idle") idle = std::atoi(argv[i + 1]);
  }
  ::signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  Server sink(Server::Kind::kSink);
  Server echo(Server::Kind::kEcho);
  Server holder(Server::Kind::kHold);

  Helper helper = start_helper(helper_path);
  std::uint16_t micro_port = free_port();
  pid_t micro = spawn({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(micro_port)});
  wait_port(micro_port);

  std::printf("orvalo-core-helper benchmark (loopback; peer: microsocks)\n");
  std::printf("helper: %s\n\n", helper_path.c_str());

  const double mib = 1024.0 * 1024.0;
  double straight = bulk_transfer(0, sink.port(), bytes);
  double through_helper = bulk_transfer(helper.port, sink.port(), bytes);
  double through_micro = bulk_transfer(micro_port, sink.port(), bytes);
  std::printf("bulk transfer of %.0f MiB\n", static_cast<double>(bytes) / mib);
  std::printf("  straight to the sink    %9.1f MiB/s\n", straight / mib);
  std::printf("  through the helper      %9.1f MiB/s\n", through_helper / mib);
  std::printf("  through microsocks      %9.1f MiB/s\n", through_micro / mib);
  std::printf("  helper / microsocks     %9.2fx   (target >= 1.00x)\n", through_helper / through_micro);
  std::printf("  helper / straight       %9.2fx   (target >= 0.50x)\n\n", through_helper / straight);

  // Interleaved rounds, median of each: a busy machine moves single runs a lot.
  // CPU time per connection is printed too: it moves far less with the
  // machine's load than a rate does.
  std::vector<double> helper_rates;
  std::vector<double> micro_rates;
  double helper_cpu = 0;
  double micro_cpu = 0;
  for (int round = 0; round < 3; ++round) {
    double before = cpu_seconds(helper.pid);
    helper_rates.push_back(setup_rate(helper.port, echo.port(), connections));
    helper_cpu += cpu_seconds(helper.pid) - before;
    before = cpu_seconds(micro);
    micro_rates.push_back(setup_rate(micro_port, echo.port(), connections));
    micro_cpu += cpu_seconds(micro) - before;
  }
  std::sort(helper_rates.begin(), helper_rates.end());
  std::sort(micro_rates.begin(), micro_rates.end());
  double helper_rate = helper_rates[1];
  double micro_rate = micro_rates[1];
  std::printf("connection setup, %d short connections (8 clients), median of 3 rounds\n",
              connections);
  std::printf("  through the helper      %9.0f conn/s\n", helper_rate);
  std::printf("  through microsocks      %9.0f conn/s\n", micro_rate);
  std::printf("  helper / microsocks     %9.2fx   (target >= 1.00x)\n", helper_rate / micro_rate);
  std::printf("  CPU per connection      helper %.1f us, microsocks %.1f us\n\n",
              helper_cpu * 1e6 / (3.0 * connections), micro_cpu * 1e6 / (3.0 * connections));

  auto helper_idle = hold_idle(helper.port, holder.port(), idle, helper.pid);
  auto micro_idle = hold_idle(micro_port, holder.port(), idle, micro);
  std::printf("%d idle connections held\n", idle);
  std::printf("  helper: %d open, resident %7.1f MiB   (target < 64 MiB)\n", helper_idle.opened,
              static_cast<double>(helper_idle.rss_kib) / 1024.0);
  std::printf("  microsocks: %d open, resident %7.1f MiB\n\n", micro_idle.opened,
              static_cast<double>(micro_idle.rss_kib) / 1024.0);

  std::printf("helper peak resident memory over the run: %.1f MiB\n",
              static_cast<double>(status_kib(helper.pid, "VmHWM:")) / 1024.0);

  ::close(helper.control);  // the helper exits when its control connection closes
  ::kill(micro, SIGTERM);
  int status = 0;
  ::waitpid(micro, &status, 0);
  ::waitpid(helper.pid, &status, 0);
  bool ok = through_helper >= through_micro && through_helper >= 0.5 * straight &&
            helper_rate >= micro_rate && helper_idle.opened == idle &&
            helper_idle.rss_kib < 64 * 1024;
  std::printf("\ntargets %s\n", ok ? "met" : "NOT met");
  return 0;
}
