// The lookup behind PROCESS-NAME rules, called as the session calls it for an
// accepted connection: the client end belongs to this test program, so its
// name must come back for every pairing of address families a local client
// and our listener can have, and also while other connections open and close
// around it (the /proc tables alone skip entries under such churn).
#include "session/process_lookup.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace orvalo::helper {
namespace {

using asio::ip::tcp;

std::string own_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

struct Pairing {
  const char* name;
  const char* listen_on;
  bool dual_stack_listener;
  const char* connect_to;
  bool v6_client;
};

// One accepted connection whose client end this program holds.
struct Accepted {
  tcp::socket client;
  tcp::socket server;
};

Accepted accept_one(asio::io_context& io, tcp::acceptor& acceptor, const Pairing& pairing) {
  tcp::socket client(io);
  client.open(pairing.v6_client ? tcp::v6() : tcp::v4());
  if (pairing.v6_client) client.set_option(asio::ip::v6_only(false));
  client.connect(tcp::endpoint(asio::ip::make_address(pairing.connect_to), acceptor.local_endpoint().port()));
  tcp::socket server = acceptor.accept();
  return {std::move(client), std::move(server)};
}

std::string looked_up(const tcp::socket& server) {
  auto source = server.remote_endpoint();
  auto listener = server.local_endpoint();
  return process_name_for("tcp", source.address(), source.port(), listener.address(), listener.port());
}

tcp::acceptor listen(asio::io_context& io, const Pairing& pairing) {
  auto address = asio::ip::make_address(pairing.listen_on);
  tcp::acceptor acceptor(io);
  acceptor.open(address.is_v4() ? tcp::v4() : tcp::v6());
  if (pairing.dual_stack_listener) acceptor.set_option(asio::ip::v6_only(false));
  acceptor.bind(tcp::endpoint(address, 0));
  acceptor.listen();
  return acceptor;
}

constexpr Pairing kPairings[] = {
    {"IPv4 client, IPv4 listener", "127.0.0.1", false, "127.0.0.1", false},
    {"IPv6 client, IPv6 listener", "::1", false, "::1", true},
    {"IPv6 socket to an IPv4 listener", "127.0.0.1", false, "::ffff:127.0.0.1", true},
    {"IPv4 client, dual-stack listener", "::ffff:127.0.0.1", true, "127.0.0.1", false},
};

TEST(ProcessLookupTest, FindsTheLocalClientForEveryAddressPairing) {
  asio::io_context io;
  const std::string self = own_name();
  for (const auto& pairing : kPairings) {
    auto acceptor = listen(io, pairing);
    auto connection = accept_one(io, acceptor, pairing);
    EXPECT_EQ(looked_up(connection.server), self) << pairing.name;
  }
}

TEST(ProcessLookupTest, FindsTheClientWhileOtherConnectionsComeAndGo) {
  asio::io_context io;
  const std::string self = own_name();
  const Pairing& pairing = kPairings[0];
  auto acceptor = listen(io, pairing);

  // Another listener and a thread that keeps connecting to it and closing,
  // which moves entries of the kernel's socket tables under the lookup. The
  // client closes with a reset, so no TIME_WAIT entries pile up and no
  // ephemeral ports stay taken.
  asio::io_context churn_io;
  auto churn_acceptor = listen(churn_io, pairing);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; round < 5000 && !stop; ++round) {
      tcp::socket client(churn_io);
      asio::error_code error;
      client.connect(churn_acceptor.local_endpoint(), error);
      if (error) continue;
      tcp::socket server = churn_acceptor.accept(error);
      client.set_option(asio::socket_base::linger(true, 0), error);
      client.close(error);
    }
  });

  int missed = 0;
  constexpr int kLookups = 100;
  for (int i = 0; i < kLookups; ++i) {
    auto connection = accept_one(io, acceptor, pairing);
    if (looked_up(connection.server) != self) ++missed;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(missed, 0) << "of " << kLookups << " lookups";
}

}  // namespace
}  // namespace orvalo::helper
