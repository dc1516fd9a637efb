/*
 * Static initialization runs the whole setup once and keeps its outcome as a string: empty on
 * success, otherwise the step that failed with its errno text. The interface changes are ioctls on
 * one short-lived datagram socket.
 */
#include "fault_e2e/tests/private_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvalo::fault {
namespace {

std::string reason(const char* step) { return std::string(step) + " failed: " + std::strerror(errno); }

// ifr_addr and ifr_netmask share storage in ifreq's union, so the same code serves SIOCSIFADDR and
// SIOCSIFNETMASK.
bool set_address(int fd, const char* name, unsigned long request, const char* text) {
  ifreq interface{};
  std::strncpy(interface.ifr_name, name, IFNAMSIZ - 1);
  auto* address = reinterpret_cast<sockaddr_in*>(&interface.ifr_addr);
  address->sin_family = AF_INET;
  return ::inet_pton(AF_INET, text, &address->sin_addr) == 1 && ::ioctl(fd, request, &interface) == 0;
}

bool bring_up(int fd, const char* name) {
  ifreq interface{};
  std::strncpy(interface.ifr_name, name, IFNAMSIZ - 1);
  // The current flags are read first because SIOCSIFFLAGS replaces the whole set.
  if (::ioctl(fd, SIOCGIFFLAGS, &interface) != 0) return false;
  interface.ifr_flags = static_cast<short>(interface.ifr_flags | IFF_UP | IFF_RUNNING);
  return ::ioctl(fd, SIOCSIFFLAGS, &interface) == 0;
}

std::string enter_private_network() {
  if (::geteuid() != 0) return "needs root for a network namespace of its own";
  if (::unshare(CLONE_NEWNET) != 0) return reason("unshare(CLONE_NEWNET)");
  // Opened only after unshare: a socket stays in the namespace it was created in, so an earlier
  // one would change the interfaces of the old namespace.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reason("socket");
  std::string problem;
  if (!bring_up(fd, "lo")) {
    problem = reason("bringing lo up");
  } else if (!set_address(fd, "lo:1", SIOCSIFADDR, kPanelAddress) ||
             !set_address(fd, "lo:1", SIOCSIFNETMASK, "255.255.255.255") || !bring_up(fd, "lo:1")) {
    problem = reason("adding the panel address");
  }
  ::close(fd);
  return problem;
}

const std::string problem = enter_private_network();

}  // namespace

const std::string& private_network_problem() { return problem; }

}  // namespace orvalo::fault
