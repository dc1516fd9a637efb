// The service process: answers "status" and "session" on the service socket
// for one user, and owns the TUN session helpers it starts for that user.
//
// The socket file is owned by root with mode 0666 so the user's client can
// connect at all; who gets an answer is decided by the peer's credentials
// (SO_PEERCRED: the service's user or root), checked before a byte of the
// request is read. Each accepted connection is served on its own short-lived
// thread with 5 s read and write limits, so a silent client holds nothing up.
// SIGTERM (systemctl stop, the uninstaller) ends the TUN session helpers
// first, so their routes and devices are removed, then the service.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tun/routing.h"
#include "tun/service_command.h"
#include "tun/service_roles.h"

namespace orvalo::helper::tun {
namespace {

// The version the service reports in its "status" answer.
constexpr const char* kServiceVersion = ORVALO_HELPER_VERSION;
constexpr int kRequestLimitSeconds = 5;
constexpr std::size_t kMaxRequest = 4096;
// One TUN session per user at a time: two would fight over the device name
// and the routing rules. A new session request ends the old helper first.
constexpr std::chrono::seconds kSessionEndLimit{5};

std::mutex g_children_mutex;
std::set<pid_t> g_children;

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

void end_sessions() {
  {
    std::lock_guard lock(g_children_mutex);
    for (pid_t pid : g_children) ::kill(pid, SIGTERM);
  }
  const auto deadline = std::chrono::steady_clock::now() + kSessionEndLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(g_children_mutex);
      if (g_children.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Starts `self uid socket token --tun` and hands it to a reaper thread.
bool start_session_helper(const ServiceLayout& layout, const std::string& socket,
                          const std::string& token) {
  char self[4096];
  const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (size <= 0) return false;
  self[size] = '\0';
  end_sessions();
  // The session helper keeps its files (rule providers) in a folder of its
  // own that only root can enter, never in the service's working folder.
  const std::filesystem::path work = layout.root / "run" / layout.label();
  struct stat info {};
  if (::mkdir(work.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (::lstat(work.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
      ::chmod(work.c_str(), 0700) != 0) {
    return false;
  }
  std::lock_guard lock(g_children_mutex);
  if (!g_children.empty()) return false;
  const std::string uid = std::to_string(layout.uid);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    close_inherited_descriptors();
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl(self, self, uid.c_str(), socket.c_str(), token.c_str(), kTunSessionFlag,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  g_children.insert(pid);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A helper that died without its own cleanup leaves rules behind that
    // point to an empty table; they go now, before another session starts.
    remove_stale_routing();
    std::lock_guard lock(g_children_mutex);
    g_children.erase(pid);
  }).detach();
  return true;
}

nlohmann::json answer(const ServiceLayout& layout, const std::string& line) {
  const auto request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
    return {{"error", "Invalid service request"}};
  }
  const std::string op = request["op"].get<std::string>();
  if (op == "status") return {{"version", kServiceVersion}};
  if (op == "session") {
    const std::string socket =
        "/tmp/orvalo-probe-" + std::to_string(layout.uid) + "-" + random_uuid_text(false) + ".sock";
    const std::string token = random_uuid_text(false);
    if (!start_session_helper(layout, socket, token)) return {{"error", "Cannot start TUN session"}};
    return {{"socket", socket}, {"token", token}};
  }
  return {{"error", "Unknown service request"}};
}

void serve_connection(const ServiceLayout& layout, int fd) {
  timeval limit{kRequestLimitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string line;
  char chunk[512];
  while (line.find('\n') == std::string::npos && line.size() < kMaxRequest) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    line.append(chunk, static_cast<std::size_t>(got));
  }
  if (const auto end = line.find('\n'); end != std::string::npos) {
    line.resize(end);
    const std::string reply = answer(layout, line).dump() + "\n";
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

}  // namespace

int serve(const ServiceLayout& layout) {
  const std::string path = layout.socket().string();
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    std::fprintf(stderr, "Service socket path too long\n");
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int signals = ::signalfd(-1, &stop, SFD_CLOEXEC);

  // A stale socket of an earlier run is replaced; anything else at the path
  // is left alone and the service refuses to start.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || ::unlink(path.c_str()) != 0) {
      std::fprintf(stderr, "Service socket path is in use\n");
      return 1;
    }
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  const mode_t previous = ::umask(0111);
  const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(previous);
  if (!bound || ::lchown(path.c_str(), 0, 0) != 0 || ::listen(listener, 16) != 0) {
    std::fprintf(stderr, "Cannot open service socket: %s\n", std::strerror(errno));
    return 1;
  }

  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
        (peer.uid != layout.uid && peer.uid != 0)) {
      ::close(client);
      continue;
    }
    std::thread(serve_connection, layout, client).detach();
  }
  ::close(listener);
  end_sessions();
  // Only our own socket is removed: a newer service may already own the path.
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
  return 0;
}

bool service_answers(const ServiceLayout& layout) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const sockaddr_un address = address_of(layout.socket().string());
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    static constexpr char kRequest[] = "{\"op\":\"status\"}\n";
    if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == sizeof kRequest - 1) {
      char reply[512];
      const ssize_t got = ::recv(fd, reply, sizeof reply - 1, 0);
      ok = got > 0 && std::string(reply, static_cast<std::size_t>(got)).find("\"version\"") != std::string::npos;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace orvalo::helper::tun
