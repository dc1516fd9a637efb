// Installing and removing the service. Runs as root, started through the
// administrator's authoriser on a staged copy of the helper.
//
// Installation: the running executable (/proc/self/exe, the staged copy) is
// copied into the root-owned service folder under a temporary name and
// renamed into place, the unit is written the same way, and the service is
// started: by systemd (enable --now) when systemd is the init, otherwise
// directly as a detached process whose id goes into the pid file. Only once
// the service answers "status" does the installer report success.
// Removal stops the service the same way and deletes the unit, the binary,
// the folder, the socket and the pid file.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tun/service_command.h"
#include "tun/service_roles.h"

namespace orvalo::helper::tun {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kStartLimit{10};  // the service must answer within this
constexpr std::chrono::seconds kStopLimit{5};    // SIGTERM, then SIGKILL

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

std::string reason() { return std::strerror(errno); }

// A root-owned folder 0755 that is really a folder (a link in its place is
// removed, never followed).
bool system_dir(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) return false;
  }
  std::error_code ec;
  fs::create_directories(path, ec);
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return ::lchown(path.c_str(), 0, 0) == 0 && ::chmod(path.c_str(), 0755) == 0;
}

// Writes `bytes` to a fresh temporary file beside `target` with `mode`, then
// renames it over `target`, so a reader sees the old or the new file whole.
bool replace_file(const fs::path& target, const std::string& bytes, mode_t mode) {
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." +
                                                random_uuid_text(false));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  const bool ok = done == bytes.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return static_cast<bool>(in) || in.eof();
}

std::string unit_text(const ServiceLayout& layout) {
  std::string text =
      "[Unit]\n"
      "Description=Orvalo TUN service for user " + std::to_string(layout.uid) + "\n"
      "After=network.target\n\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=" + layout.binary().string() + " --service " + std::to_string(layout.uid) + "\n";
  if (layout.root != "/") text += "Environment=ORVALO_SERVICE_ROOT=" + layout.root.string() + "\n";
  text +=
      "Restart=on-failure\n"
      "RestartSec=1\n\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

// The process of the pid file, when it is still our service: its executable
// is the installed binary and its arguments are the service role for uid.
std::optional<pid_t> running_service_pid(const ServiceLayout& layout) {
  std::string text;
  if (!read_file(layout.pid_file(), text)) return std::nullopt;
  const auto parsed = parse_uid(text.substr(0, text.find('\n')));
  if (!parsed || *parsed == 0) return std::nullopt;
  const pid_t pid = static_cast<pid_t>(*parsed);
  std::string cmdline;
  if (!read_file("/proc/" + std::to_string(pid) + "/cmdline", cmdline)) return std::nullopt;
  const std::string expected = std::string("--service") + '\0' + std::to_string(layout.uid) + '\0';
  if (cmdline.size() < expected.size() ||
      cmdline.compare(cmdline.size() - expected.size(), expected.size(), expected) != 0) {
    return std::nullopt;
  }
  return pid;
}

// Whether `pid` still runs; an exited process that its parent (init, which
// may be slow to reap in a container) has not collected yet counts as gone.
bool alive(pid_t pid) {
  std::string stat;
  if (!read_file("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

void stop_direct(const ServiceLayout& layout) {
  if (auto pid = running_service_pid(layout)) {
    ::kill(*pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    while (alive(*pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (alive(*pid)) ::kill(*pid, SIGKILL);
  }
  ::unlink(layout.pid_file().c_str());
}

void stop_service(const ServiceLayout& layout) {
  if (layout.use_systemd()) {
    (void)run_program("systemctl", {"disable", "--now", layout.unit_name()});
  }
  stop_direct(layout);
}

// Starts `binary --service uid` as a detached grandchild (its own session,
// no inherited descriptors) and records its id in the pid file.
bool start_direct(const ServiceLayout& layout) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    const pid_t daemon = ::fork();
    if (daemon != 0) {
      (void)!::write(report[1], &daemon, sizeof daemon);
      ::_exit(daemon > 0 ? 0 : 1);
    }
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    close_inherited_descriptors();
    ::chdir("/");
    if (layout.root != "/") ::setenv("ORVALO_SERVICE_ROOT", layout.root.c_str(), 1);
    const std::string uid = std::to_string(layout.uid);
    const std::string binary = layout.binary().string();
    ::execl(binary.c_str(), binary.c_str(), "--service", uid.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(report[1]);
  pid_t daemon = -1;
  const bool got = ::read(report[0], &daemon, sizeof daemon) == sizeof daemon && daemon > 0;
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got && replace_file(layout.pid_file(), std::to_string(daemon) + "\n", 0644);
}

}  // namespace

int install_service(const ServiceLayout& layout) {
  stop_service(layout);
  std::string self;
  if (!read_file("/proc/self/exe", self) || self.empty()) {
    return fail("Cannot read the helper executable: " + reason());
  }
  if (!system_dir(layout.root / "usr/local/libexec") || !system_dir(layout.directory())) {
    return fail("Cannot create " + layout.directory().string() + ": " + reason());
  }
  if (!replace_file(layout.binary(), self, 0755)) {
    return fail("Cannot install " + layout.binary().string() + ": " + reason());
  }
  if (!system_dir(layout.unit().parent_path()) || !replace_file(layout.unit(), unit_text(layout), 0644)) {
    return fail("Cannot write " + layout.unit().string() + ": " + reason());
  }
  if (!system_dir(layout.socket().parent_path())) {
    return fail("Cannot create " + layout.socket().parent_path().string() + ": " + reason());
  }
  if (layout.use_systemd()) {
    if (run_program("systemctl", {"daemon-reload"}) != 0 ||
        run_program("systemctl", {"enable", "--now", layout.unit_name()}) != 0) {
      return fail("systemctl could not start " + layout.unit_name());
    }
  } else if (!start_direct(layout)) {
    return fail("Cannot start the TUN service: " + reason());
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!service_answers(layout)) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("The TUN service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

int uninstall_service(const ServiceLayout& layout) {
  stop_service(layout);
  std::error_code ec;
  fs::remove(layout.unit(), ec);
  fs::remove(layout.binary(), ec);
  fs::remove(layout.directory(), ec);
  fs::remove(layout.socket(), ec);
  fs::remove_all(layout.root / "run" / layout.label(), ec);  // the session helpers' folder
  if (layout.use_systemd()) (void)run_program("systemctl", {"daemon-reload"});
  for (const fs::path& path : {layout.unit(), layout.binary(), layout.directory(), layout.socket()}) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return fail("Cannot remove " + path.string());
  }
  return 0;
}

int run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    close_inherited_descriptors();
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void close_inherited_descriptors() { ::close_range(3, ~0U, 0); }

std::string random_uuid_text(bool hyphens) {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A token that could be guessed would open the session to anyone.
    if (n <= 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0xf]);
  }
  return text;
}

}  // namespace orvalo::helper::tun
