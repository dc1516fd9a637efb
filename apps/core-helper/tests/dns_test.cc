// The user's own UDP name servers: message building and parsing, which
// settings entries are spoken to, and names resolved through a loopback
// server by a running helper.
#include "helper_harness.h"
#include "outbound/dns_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvalo::helper {
namespace {

TEST(DnsClientTest, OnlyUdpServersWithAddressesAreSpokenTo) {
  auto servers = udp_nameservers({"1.1.1.1", "udp://127.0.0.1:5353", "udp://[::1]:5300",
                                  "https://1.1.1.1/dns-query", "tls://8.8.8.8", "udp://dns.example",
                                  "tcp://9.9.9.9"});
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0], asio::ip::udp::endpoint(asio::ip::make_address("1.1.1.1"), 53));
  EXPECT_EQ(servers[1], asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 5353));
  EXPECT_EQ(servers[2], asio::ip::udp::endpoint(asio::ip::make_address("::1"), 5300));
}

// A server's answer to `query`: the question echoed, then one A record for
// each address, the name written as a compression pointer.
std::string answer_to(const std::string& query, const std::vector<std::string>& addresses,
                      unsigned char rcode = 0) {
  std::string m = query;
  m[2] = static_cast<char>(0x81);
  m[3] = static_cast<char>(0x80 | rcode);
  m[6] = 0;
  m[7] = static_cast<char>(addresses.size());
  for (const auto& text : addresses) {
    m += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
    auto bytes = asio::ip::make_address_v4(text).to_bytes();
    m.append(reinterpret_cast<const char*>(bytes.data()), 4);
  }
  return m;
}

TEST(DnsClientTest, ParsesAnswersAndRefusesStrangers) {
  auto query = dns_query(0x1234, "lan.test", 1);
  ASSERT_FALSE(query.empty());
  auto parsed = dns_answer(answer_to(query, {"127.0.0.1", "127.0.0.2"}), 0x1234);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[1], asio::ip::make_address("127.0.0.2"));
  EXPECT_FALSE(dns_answer(answer_to(query, {"127.0.0.1"}), 0x4321).has_value()) << "another id";
  EXPECT_FALSE(dns_answer(query, 0x1234).has_value()) << "a question is no answer";
  auto nx = dns_answer(answer_to(query, {}, 3), 0x1234);
  ASSERT_TRUE(nx.has_value());
  EXPECT_TRUE(nx->empty());
  auto cut = answer_to(query, {"127.0.0.1"});
  cut.resize(cut.size() - 2);
  EXPECT_FALSE(dns_answer(cut, 0x1234).has_value()) << "a cut record";
  EXPECT_TRUE(dns_query(1, "bad..name", 1).empty());
}

}  // namespace

namespace testing {
namespace {

TEST(CustomDnsTest, NamesResolveThroughTheUsersServer) {
  // A name server on loopback that knows one name.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::atomic<int> questions{0};
  std::thread server([&] {
    for (int i = 0; i < 4; ++i) {
      char buffer[512];
      sockaddr_in from{};
      socklen_t from_length = sizeof(from);
      ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n <= 12) return;
      ++questions;
      std::string query(buffer, static_cast<std::size_t>(n));
      bool a_for_us = query.find("\x03lan\x04test") != std::string::npos && query[n - 3] == 1;
      std::string answer = query;
      answer[2] = static_cast<char>(0x81);
      answer[3] = static_cast<char>(0x80);
      if (a_for_us) {
        answer[7] = 1;
        answer += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
      }
      ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  });

  HttpServer http;
  HelperOptions options;
  options.group = "Exit";
  options.settings = {{"dns",
                       {{"custom", true},
                        {"nameserver", {"udp://127.0.0.1:" + std::to_string(ntohs(address.sin_port))}}}}};
  options.env["ORVALO_LATENCY_URL"] = http.url("/generate_204");
  auto session = start_helper("proxy-groups: [{name: Exit, type: select, proxies: [DIRECT]}]\n"
                              "rules: ['MATCH,Exit']\n",
                              options);
  ASSERT_NE(session.port, 0);
  auto fetched = curl({"-x", "http://127.0.0.1:" + std::to_string(session.port),
                       "http://lan.test:" + std::to_string(http.port()) + "/dns"});
  EXPECT_NE(fetched.out.find("hello /dns"), std::string::npos) << fetched.out << fetched.err;
  EXPECT_GE(questions.load(), 1);
  auto status = session.control.request({{"op", "status"}});
  EXPECT_GE((*status)["stats"]["dns_queries"].get<int>(), 1);
  ::shutdown(fd, SHUT_RDWR);  // wakes the server thread; close only after it is gone
  server.join();
  ::close(fd);
}

}  // namespace
}  // namespace testing
}  // namespace orvalo::helper
