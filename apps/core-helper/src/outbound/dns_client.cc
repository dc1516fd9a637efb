/*
 * Finds name servers, in settings entries or resolv.conf text, and puts single DNS questions to
 * them over UDP. ask_nameserver ties the message code together: dns_query builds the packet, a
 * timer bounds the exchange, and dns_answer judges each datagram that comes from the right server.
 * An empty optional means no usable reply, while an empty list means the server replied without
 * addresses, and callers must keep the two apart. Parsing checks lengths before it reads, because
 * the bytes come from the network.
 */
#include "outbound/dns_client.h"

#include "outbound/resolver.h"

#include <sys/socket.h>
#if ORVALO_HAVE_TUN
#include "tun/routing.h"
#endif

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>

namespace orvalo::helper {
namespace {

// Bounds one whole ask_nameserver exchange, not each datagram.
constexpr auto kAnswerLimit = std::chrono::seconds(2);

// Reads a big-endian number, so bytes 01 BB give 443. The caller must have checked that at + 1 is
// inside the message. The casts keep bytes from 0x80 up from turning negative where char is
// signed.
std::uint16_t read16(const std::string& m, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(m[at]) << 8) |
                                    static_cast<unsigned char>(m[at + 1]));
}

// Skips a (possibly compressed) name; false when it runs off the message.
bool skip_name(const std::string& m, std::size_t& at) {
  // The cap bounds the work on a hostile or broken message. Compression pointers are stepped over
  // and not followed, so they cannot cause a loop.
  for (int labels = 0; labels < 128; ++labels) {
    if (at >= m.size()) return false;
    auto length = static_cast<unsigned char>(m[at]);
    if (length == 0) {
      ++at;
      return true;
    }
    // Two set top bits mark a two-byte pointer, which ends the name. The result may equal
    // m.size(), so callers still check before reading on.
    if ((length & 0xC0) == 0xC0) {
      at += 2;
      return at <= m.size();
    }
    // Steps over the length byte and the label, 8 bytes for "example". Passing the end here is
    // caught by the check at the top of the next round.
    at += 1 + length;
  }
  return false;
}

// Owned jointly by the coroutine and the timer handler, so the socket still exists if the handler
// runs after the coroutine has finished.
struct Waiting {
  explicit Waiting(asio::any_io_executor executor) : socket(std::move(executor)) {}
  asio::ip::udp::socket socket;
};

}  // namespace

std::vector<asio::ip::udp::endpoint> resolv_conf_nameservers(std::string_view text) {
  std::vector<asio::ip::udp::endpoint> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto word_start = line.find_first_not_of(" \t");
    if (word_start == std::string_view::npos) continue;
    line.remove_prefix(word_start);
    // The keyword must be followed by a blank, which rejects longer words that merely begin with
    // it. The size test comes first because it makes line[10] valid.
    if (!line.starts_with("nameserver") || line.size() == 10 || (line[10] != ' ' && line[10] != '\t')) continue;
    line.remove_prefix(10);
    const auto value_start = line.find_first_not_of(" \t");
    if (value_start == std::string_view::npos) continue;
    line.remove_prefix(value_start);
    // Drops a trailing comment, further words and the CR of a CRLF file, leaving just the address.
    // A value that does not parse skips its line and the rest still count.
    line = line.substr(0, line.find_first_of(" \t\r#;"));
    if (auto ip = parse_ip(line)) out.emplace_back(*ip, 53);
  }
  return out;
}

std::vector<asio::ip::udp::endpoint> system_nameservers() {
  // The NUL delimiter makes getline take a text file whole. A file that cannot be opened or
  // exceeds 64 KiB counts as empty.
  auto read = [](const char* path) {
    std::ifstream file(path);
    std::string text;
    std::getline(file, text, '\0');
    return text.size() > 65536 ? std::string() : text;
  };
  auto servers = resolv_conf_nameservers(read("/etc/resolv.conf"));
  // The emptiness test is needed because all_of is true for an empty list. One non-loopback server
  // is enough to keep the list as it stands.
  const bool only_local = !servers.empty() && std::all_of(servers.begin(), servers.end(), [](const auto& server) {
    return server.address().is_loopback();
  });
  if (only_local) {
    auto upstream = resolv_conf_nameservers(read("/run/systemd/resolve/resolv.conf"));
    // If the second file yields nothing, the loopback stub is still returned, as it may well
    // answer.
    if (!upstream.empty()) return upstream;
  }
  return servers;
}

std::vector<asio::ip::udp::endpoint> udp_nameservers(const std::vector<std::string>& entries) {
  std::vector<asio::ip::udp::endpoint> out;
  for (const auto& entry : entries) {
    std::string_view text(entry);
    if (auto ip = parse_ip(text)) {
      out.emplace_back(*ip, 53);
      continue;
    }
    if (!text.starts_with("udp://")) {
      continue;
    }
    text.remove_prefix(6);
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
      text = text.substr(0, slash);
    }
    std::string_view host = text;
    std::uint16_t port = 53;
    // Brackets separate an IPv6 host from its port. In "[::1]:5353" the bracket closes at index 4,
    // so the port starts at 6 and the host is the 3 characters from index 1.
    if (!host.empty() && host.front() == '[') {
      auto close = host.find(']');
      if (close == std::string_view::npos) continue;
      if (close + 2 < host.size() && host[close + 1] == ':') {
        port = static_cast<std::uint16_t>(std::strtoul(std::string(host.substr(close + 2)).c_str(), nullptr, 10));
      }
      host = host.substr(1, close - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(':') == colon) {
      // Taken only for exactly one colon. An unbracketed IPv6 address has several, so it stays
      // whole and keeps port 53.
      port = static_cast<std::uint16_t>(std::strtoul(std::string(host.substr(colon + 1)).c_str(), nullptr, 10));
      host = host.substr(0, colon);
    }
    // strtoul returns 0 for text that is not a number, so an entry with such a port is dropped
    // here, as is one whose host is a name.
    if (auto ip = parse_ip(host); ip && port != 0) {
      out.emplace_back(*ip, port);
    }
  }
  return out;
}

std::string dns_query(std::uint16_t id, const std::string& name, std::uint16_t type) {
  std::string m;
  m.push_back(static_cast<char>(id >> 8));
  m.push_back(static_cast<char>(id & 0xff));
  m += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);  // recursion, one question
  std::size_t start = 0;
  while (start < name.size()) {
    auto dot = name.find('.', start);
    auto label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Lengths above 63 would collide with the pointer marks in the top two bits. An empty label,
    // as in "a..b", would end the name early; a single trailing dot is fine, since the loop stops
    // before reaching a label there.
    if (label.empty() || label.size() > 63) {
      return {};
    }
    m.push_back(static_cast<char>(label.size()));
    m += label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  m.push_back('\0');
  m.push_back(static_cast<char>(type >> 8));
  m.push_back(static_cast<char>(type & 0xff));
  m += std::string("\x00\x01", 2);
  return m;
}

std::optional<std::vector<asio::ip::address>> dns_answer(const std::string& m, std::uint16_t id) {
  // The id must match and the top flag bit must mark a response; otherwise the datagram is not our
  // answer and the caller may go on waiting.
  if (m.size() < 12 || read16(m, 0) != id || (static_cast<unsigned char>(m[2]) & 0x80) == 0) {
    return std::nullopt;
  }
  if ((static_cast<unsigned char>(m[3]) & 0x0f) != 0) {
    return std::vector<asio::ip::address>{};  // an error answer: no addresses
  }
  std::size_t at = 12;
  for (unsigned q = read16(m, 4); q > 0; --q) {
    if (!skip_name(m, at)) return std::nullopt;
    // Skips the question's type and class. Overshooting is harmless, as the next skip_name tests
    // the position before reading.
    at += 4;
  }
  std::vector<asio::ip::address> out;
  for (unsigned a = read16(m, 6); a > 0; --a) {
    // Ten fixed bytes follow the name: type 2, class 2, lifetime 4, data length 2. That puts the
    // length at offset 8.
    if (!skip_name(m, at) || at + 10 > m.size()) return std::nullopt;
    std::uint16_t type = read16(m, at);
    std::uint16_t length = read16(m, at + 8);
    at += 10;
    if (at + length > m.size()) return std::nullopt;
    // Other records, such as the CNAMEs ahead of an address, are passed over by their length.
    if (type == 1 && length == 4) {
      asio::ip::address_v4::bytes_type bytes;
      std::copy(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + 4), bytes.begin());
      out.emplace_back(asio::ip::address_v4(bytes));
    } else if (type == 28 && length == 16) {
      asio::ip::address_v6::bytes_type bytes;
      std::copy(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + 16), bytes.begin());
      out.emplace_back(asio::ip::address_v6(bytes));
    }
    at += length;
  }
  return out;
}

asio::awaitable<std::optional<std::vector<asio::ip::address>>> ask_nameserver(
    asio::ip::udp::endpoint server, std::string name, std::uint16_t type) {
  std::uint16_t id = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof(id));
  auto query = dns_query(id, name, type);
  if (query.empty()) {
    co_return std::nullopt;
  }
  auto executor = co_await asio::this_coro::executor;
  // As for TCP connects: the timer's handler shares the socket's state.
  auto state = std::make_shared<Waiting>(executor);
  std::error_code error;
  state->socket.open(server.protocol(), error);
  if (error) {
    co_return std::nullopt;
  }
#if ORVALO_HAVE_TUN
  // While a TUN session captures all traffic, our own queries keep the
  // normal route (else they would be answered by the session's fake DNS).
  if (const std::uint32_t mark = tun::socket_mark(); mark != 0) {
    ::setsockopt(state->socket.native_handle(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
  }
#endif
  asio::steady_timer timer(executor, kAnswerLimit);
  // Closing the socket makes the pending operation complete with an error, which is how the
  // coroutine wakes up on a timeout. A cancelled timer arrives here with an error set and leaves
  // the socket alone.
  timer.async_wait([state](std::error_code e) {
    if (!e) {
      std::error_code ignored;
      state->socket.close(ignored);
    }
  });
  auto [sent_error, sent] = co_await state->socket.async_send_to(asio::buffer(query), server, use_tuple);
  if (sent_error) {
    timer.cancel();
    co_return std::nullopt;
  }
  std::string answer(4096, '\0');
  // Stray or malformed datagrams each use up a try, so a flood of them cannot hold the loop until
  // the timer fires.
  for (int tries = 0; tries < 8; ++tries) {
    asio::ip::udp::endpoint from;
    auto [received_error, received] =
        co_await state->socket.async_receive_from(asio::buffer(answer), from, use_tuple);
    if (received_error) {
      break;
    }
    if (from != server) {
      continue;  // only the server we asked may answer
    }
    auto parsed = dns_answer(answer.substr(0, received), id);
    // An empty address list also counts as parsed and ends the wait, because the server has given
    // its answer.
    if (parsed) {
      timer.cancel();
      co_return parsed;
    }
  }
  timer.cancel();
  co_return std::nullopt;
}

}  // namespace orvalo::helper
