/*
 * Finds which local process owns a client socket, in two steps: socket to inode, then inode to
 * process name. process_name_for asks diag_inode first for TCP and turns to socket_inode, which
 * scans the /proc/net tables, when that gives nothing. owner_of then searches the descriptor links
 * of the running processes for that inode. Each step reports failure as an empty string, and no
 * state is kept between calls.
 */
#include "session/process_lookup.h"

#include "rules/cidr.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvalo::helper {
namespace {

// /proc/net prints each 32-bit word of the address in host byte order.
std::string proc_address(const asio::ip::address& address) {
  char text[40];
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X", bytes[3], bytes[2], bytes[1], bytes[0]);
    return text;
  }
  auto bytes = address.to_v6().to_bytes();
  std::string out;
  // Each group of four bytes is reversed on its own, not the whole address: ::1 becomes 24 zeros
  // followed by "01000000".
  for (int word = 0; word < 4; ++word) {
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X", bytes[word * 4 + 3], bytes[word * 4 + 2],
                  bytes[word * 4 + 1], bytes[word * 4]);
    out += text;
  }
  return out;
}

// Returns the inode column of the first row whose local "ADDRESS:PORT" equals local; the remote
// end is not compared. An unreadable table or no matching row gives "".
std::string socket_inode(const std::string& table, const std::string& local) {
  std::ifstream in("/proc/net/" + table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local_address >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (local_address == local) {
      return inode;
    }
  }
  return {};
}

// Copies the bytes in network order, as the request expects. IPv4 fills only the first of the four
// words; the others stay zero because the message is zero-initialised.
void copy_address(const asio::ip::address& address, __be32* out) {
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    std::memcpy(out, bytes.data(), bytes.size());
  } else {
    auto bytes = address.to_v6().to_bytes();
    std::memcpy(out, bytes.data(), bytes.size());
  }
}

// The inode of the TCP socket with exactly these ends, from the kernel's
// socket diagnostics; "" when it does not answer.
std::string diag_inode(const asio::ip::address& source, std::uint16_t source_port,
                       const asio::ip::address& destination, std::uint16_t destination_port) {
  // The request has a single family field for both ends, so a mixed pair cannot be asked for.
  if (source.is_v4() != destination.is_v4()) {
    return {};
  }
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    return {};
  }
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag the kernel looks up one socket instead of listing them.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = source.is_v4() ? AF_INET : AF_INET6;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(source_port);
  message.request.id.idiag_dport = htons(destination_port);
  copy_address(source, message.request.id.idiag_src);
  copy_address(destination, message.request.id.idiag_dst);
  // No cookie is known here, so the match rests on addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::string inode;
  if (::sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) == static_cast<ssize_t>(sizeof(message))) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
    auto* header = reinterpret_cast<nlmsghdr*>(answer);
    // The lengths are checked before the payload is read. An error reply has another message type
    // and leaves the inode empty.
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(header, static_cast<unsigned>(n)) &&
        header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
      // Inode 0 means that no open file stands behind the socket, so the caller goes on to the
      // /proc tables.
      if (diag->idiag_inode != 0) {
        inode = std::to_string(diag->idiag_inode);
      }
    }
  }
  ::close(fd);
  return inode;
}

// An open socket appears under /proc/<pid>/fd as a link to "socket:[12345]". If several processes
// share it, the first one met in directory order is returned.
std::string owner_of(const std::string& inode) {
  const std::string wanted = "socket:[" + inode + "]";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return {};
  }
  std::string found;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
      continue;
    }
    std::string base = std::string("/proc/") + entry->d_name;
    DIR* fds = ::opendir((base + "/fd").c_str());
    // The descriptors of other users' processes are usually unreadable, so such entries are
    // skipped.
    if (fds == nullptr) {
      continue;
    }
    while (dirent* fd = ::readdir(fds)) {
      char target[64];
      auto path = base + "/fd/" + fd->d_name;
      ssize_t n = ::readlink(path.c_str(), target, sizeof(target) - 1);
      // readlink does not terminate the text, so the string is built from the returned length.
      if (n > 0 && wanted == std::string(target, static_cast<std::size_t>(n))) {
        std::ifstream comm(base + "/comm");
        std::getline(comm, found);
        break;
      }
    }
    ::closedir(fds);
    if (!found.empty()) {
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace

std::string process_name_for(const std::string& network, const asio::ip::address& source,
                             std::uint16_t source_port, const asio::ip::address& listener,
                             std::uint16_t listener_port) {
  auto address = unmapped(source);
  if (!address.is_loopback()) {
    return {};
  }
  std::string inode;
  if (network == "tcp") {
    inode = diag_inode(address, source_port, unmapped(listener), listener_port);
  }
  if (inode.empty()) {
    char port[8];
    // The tables print ports as four hex digits: 8080 is "1F90".
    std::snprintf(port, sizeof(port), "%04X", source_port);
    const std::string base = network == "udp" ? "udp" : "tcp";
    auto mapped = address.is_v4()
                      ? asio::ip::address(asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()))
                      : address;
    inode = socket_inode(base, proc_address(address) + ":" + port);
    if (inode.empty() || inode == "0") {
      // An IPv6 socket can carry IPv4 traffic; it is then listed in the "6" table under its mapped
      // address.
      inode = socket_inode(base + "6", proc_address(mapped) + ":" + port);
    }
  }
  if (inode.empty() || inode == "0") {
    return {};
  }
  return owner_of(inode);
}

}  // namespace orvalo::helper
