// Spellings a hostile page or a DNS-rebinding host name would try against the
// loopback bridge's admission: look-alike Origins and Hosts, several values in
// one header, and tokens that are nearly right. Everything here carries the
// right token and must still be refused, unless the case says otherwise.
#include "shell/platform/browser/request_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvalo::shell {
namespace {

constexpr std::uint16_t kPort = 8080;
const std::string kToken = "0123456789abcdef0123456789abcdef";

RequestFacts with_cookie(std::optional<std::string> host, std::optional<std::string> origin) {
  RequestFacts facts;
  facts.peer_is_loopback = true;
  facts.host = std::move(host);
  facts.origin = std::move(origin);
  facts.cookie = "orvalo_token_8080=" + kToken;
  return facts;
}

TEST(RequestGuardSpoofing, LookAlikeOriginsAreRefused) {
  const char* origins[] = {
      "http://127.0.0.1:8080.evil.example",
      "http://127.0.0.1:8080@evil.example",
      "http://evil.example#@127.0.0.1:8080",
      "http://127.0.0.1:80800",
      "http://127.0.0.1:808",
      "http://127.0.0.1:08080",
      "http://127.0.0.1",
      "http://127.0.0.2:8080",
      "http://127.1:8080",
      "http://0x7f.0.0.1:8080",
      "http://2130706433:8080",
      "http://[::1]:8080",
      "http://[::ffff:127.0.0.1]:8080",
      "http://localhost.:8080",
      "http://localhost.evil.example:8080",
      "http://sub.localhost:8080",
      "https://127.0.0.1:8080",
      "ws://127.0.0.1:8080",
      "file://",
      "null",
      "",
      "http://127.0.0.1:8080 http://evil.example",
      "http://127.0.0.1:8080, http://evil.example",
      "http://127.0.0.1:8080/",
      "http://127.0.0.1:8080\r\nX: y",
      " http://127.0.0.1:8080x",
  };
  for (const char* origin : origins) {
    EXPECT_EQ(admit_request(with_cookie("127.0.0.1:8080", origin), kPort, kToken), Admission::kRefused)
        << origin;
  }
  // The page's own origin, in any case, is the one that passes.
  EXPECT_EQ(admit_request(with_cookie("127.0.0.1:8080", "HTTP://LOCALHOST:8080"), kPort, kToken),
            Admission::kAdmitted);
}

// A rebinding page reaches 127.0.0.1 under its own host name: the Host header
// names that host (possibly with our port), never our loopback authority.
TEST(RequestGuardSpoofing, RebindingHostsAreRefused) {
  const char* hosts[] = {
      "evil.example:8080",
      "127.0.0.1.nip.io:8080",
      "127.0.0.1:8080.evil.example",
      "localhost.:8080",
      "127.0.0.1:8081",
      "127.0.0.1:",
      "127.0.0.1",
      "[::1]:8080",
      "0.0.0.0:8080",
      "127.0.0.1:8080, evil.example",
      "127.0.0.1:8080 ",
      "",
  };
  for (const char* host : hosts) {
    EXPECT_EQ(admit_request(with_cookie(host, std::nullopt), kPort, kToken), Admission::kRefused) << host;
  }
}

TEST(RequestGuardSpoofing, NearlyRightTokensAreRefused) {
  const std::string cookies[] = {
      "orvalo_token_8080=" + kToken.substr(0, 31),
      "orvalo_token_8080=" + kToken + "0",
      "orvalo_token_8080=" + std::string(32, '0'),
      "orvalo_token_8080=0123456789ABCDEF0123456789ABCDEF",
      "orvalo_token_8080=\"" + kToken + "\"",
      "orvalo_token_80=" + kToken,
      "orvalo_token_8080x=" + kToken,
      "ORVALO_TOKEN_8080=" + kToken,
      "orvalo_token_8080",
      "",
  };
  for (const auto& cookie : cookies) {
    RequestFacts facts = with_cookie("127.0.0.1:8080", std::nullopt);
    facts.cookie = cookie;
    EXPECT_EQ(admit_request(facts, kPort, kToken), Admission::kRefused) << cookie;
  }
  RequestFacts header = with_cookie("127.0.0.1:8080", "http://evil.example");
  header.cookie.reset();
  header.header_token = kToken;
  EXPECT_EQ(admit_request(header, kPort, kToken), Admission::kRefused)
      << "a scripted token from a foreign page";
  RequestFacts remote = with_cookie("127.0.0.1:8080", std::nullopt);
  remote.peer_is_loopback = false;
  remote.header_token = kToken;
  EXPECT_EQ(admit_request(remote, kPort, kToken), Admission::kRefused) << "a peer off this machine";
}

}  // namespace
}  // namespace orvalo::shell
