#include "session/process_lookup.h"

#include "rules/cidr.h"

#include <dirent.h>
#include <unistd.h>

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
  for (int word = 0; word < 4; ++word) {
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X", bytes[word * 4 + 3], bytes[word * 4 + 2],
                  bytes[word * 4 + 1], bytes[word * 4]);
    out += text;
  }
  return out;
}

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
    if (fds == nullptr) {
      continue;
    }
    while (dirent* fd = ::readdir(fds)) {
      char target[64];
      auto path = base + "/fd/" + fd->d_name;
      ssize_t n = ::readlink(path.c_str(), target, sizeof(target) - 1);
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
                             std::uint16_t source_port) {
  auto address = unmapped(source);
  if (!address.is_loopback()) {
    return {};
  }
  char port[8];
  std::snprintf(port, sizeof(port), "%04X", source_port);
  const std::string base = network == "udp" ? "udp" : "tcp";
  // A v4 client shows in the v4 table; a dual-stack listener may also see it
  // as a mapped address in the v6 one.
  auto mapped = address.is_v4()
                    ? asio::ip::address(asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()))
                    : address;
  std::string inode;
  // The kernel prints these tables a page at a time, and sockets opening and
  // closing meanwhile can make a reading skip a line: one more reading
  // covers that.
  for (int attempt = 0; attempt < 2 && (inode.empty() || inode == "0"); ++attempt) {
    inode = socket_inode(base, proc_address(address) + ":" + port);
    if (inode.empty() || inode == "0") {
      inode = socket_inode(base + "6", proc_address(mapped) + ":" + port);
    }
  }
  if (inode.empty() || inode == "0") {
    return {};
  }
  return owner_of(inode);
}

}  // namespace orvalo::helper
