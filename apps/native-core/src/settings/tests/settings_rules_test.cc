/*
 * Pins the settings rules at three levels: reading JSON into CoreSettings, validating a whole
 * CoreSettings, and checking a single DNS server entry. Most tests walk a table with EXPECT, so
 * one bad row is reported with its input and the rest still run. Reading is strict about types and
 * keys but leaves ranges such as the MTU's to validate(), so a value can pass the first level and
 * fail the second. Messages are compared word for word, which makes a change of wording or of rule
 * order show up here.
 */
#include <gtest/gtest.h>

#include "settings/core_settings.h"
#include "settings/dns_server.h"

namespace orvalo {
namespace {

// The error text of a result, or `otherwise` when it succeeded.
template <typename T>
std::string error_or(const std::expected<T, std::string>& result, const char* otherwise) {
  // The success case has to be sorted out first, because calling error() on an expected that holds
  // a value is undefined.
  return result ? std::string(otherwise) : result.error();
}

// Unlike the other entry messages, this one carries no list label, so the nameserver and bootstrap
// tests expect the same text.
constexpr const char* kListener = "DNS cannot point back to the managed DNS listener";

TEST(CoreSettingsTest, DefaultsAreValidAndWriteInFieldOrder) {
  const CoreSettings defaults;
  EXPECT_TRUE(defaults.validate());
  // Comparing the dumped text instead of parsed values makes key order, list order and compact
  // spacing part of the check.
  EXPECT_EQ(to_json(defaults).dump(),
            R"({"stack":"mixed","mtu":1500,"ipv6":true,"allow_lan":false,"log_level":"warning",)"
            R"("delay_timeout":5000,"dns":{"custom":false,"mode":"fake-ip","nameserver":)"
            R"(["https://1.1.1.1/dns-query","https://dns.google/dns-query","https://dns.alidns.com/dns-query"],)"
            R"("bootstrap":["223.5.5.5","1.1.1.1","8.8.8.8"],)"
            R"("proxy_nameserver":["https://1.1.1.1/dns-query","https://dns.google/dns-query"],)"
            R"("direct_nameserver":[]}})");
}

// A wrong type, an unknown key or null is refused instead of being converted or ignored, at the
// top level and inside "dns". The number rows mark the edges: 65535 is read, 65536 and 70000 are
// not, and 1500.0 fails although its value is whole. Empty objects pass because missing keys take
// defaults.
TEST(CoreSettingsTest, StrictReading) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({})", true},
      {R"({"mtu":9000})", true},
      {R"({"mtu":9001})", true},  // in range for the type; validation refuses it later
      {R"({"mtu":65535})", true},
      {R"({"mtu":70000})", false},
      {R"({"mtu":-1})", false},
      {R"({"mtu":1500.0})", false},
      {R"({"mtu":"1500"})", false},
      {R"({"delay_timeout":65536})", false},
      {R"({"ipv6":"true"})", false},
      {R"({"stack":null})", false},
      {R"({"colour":"blue"})", false},
      {R"({"dns":{}})", true},
      {R"({"dns":{"mode":"redir-host"}})", true},
      {R"({"dns":{"extra":1}})", false},
      {R"({"dns":null})", false},
      {R"({"dns":{"nameserver":"1.1.1.1"}})", false},
      {R"({"dns":{"bootstrap":[1]}})", false},
      {R"([])", false},
      {R"("settings")", false},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each row must be well-formed JSON; what is
    // tested is the step after parsing. Only success or failure is compared, not the error text.
    EXPECT_EQ(core_settings_from_json(*base::parse_json(c.text)).has_value(), c.ok) << c.text;
  }
}

TEST(CoreSettingsTest, MissingKeysTakeDefaultsIncludingInsideDns) {
  auto read = core_settings_from_json(*base::parse_json(R"({"mtu":9000,"dns":{"custom":true}})"));
  // ASSERT instead of EXPECT, since the comparison below dereferences the result.
  ASSERT_TRUE(read);
  CoreSettings expected;
  expected.mtu = 9000;
  expected.dns.custom = true;
  // Starting from defaults and comparing whole objects also catches a "dns" object with one key
  // wiping its sibling fields.
  EXPECT_EQ(*read, expected);
}

// Applies one change to fresh defaults. As the defaults are valid, the changed field alone decides
// the outcome of a row. The parameter is a plain function pointer, so only lambdas without
// captures fit.
CoreSettings with(void (*change)(CoreSettings&)) {
  CoreSettings settings;
  change(settings);
  return settings;
}

// Rows sit on both sides of a limit where they can: MTU 1279 fails and 1280 passes, 999 ms fails
// and 1000 passes. "Mixed" shows that names are matched case-sensitively. In the row that breaks
// two rules, stack "x" is reported and MTU 1 is not, because validate() tests the stack first.
TEST(CoreSettingsTest, ValidationOrderAndMessages) {
  struct Case {
    CoreSettings settings;
    const char* message;  // nullptr: valid
  } cases[] = {
      {with([](CoreSettings& s) { s.stack = "lwip"; }), "Invalid TUN stack"},
      {with([](CoreSettings& s) { s.stack = "Mixed"; }), "Invalid TUN stack"},
      {with([](CoreSettings& s) { s.mtu = 1279; }), "MTU must be between 1280 and 9000"},
      {with([](CoreSettings& s) { s.mtu = 9001; }), "MTU must be between 1280 and 9000"},
      {with([](CoreSettings& s) { s.mtu = 1280; }), nullptr},
      {with([](CoreSettings& s) { s.log_level = "warn"; }), "Invalid log level"},
      {with([](CoreSettings& s) { s.delay_timeout = 999; }), "Delay timeout must be between 1000 and 5000 ms"},
      {with([](CoreSettings& s) { s.delay_timeout = 5001; }), "Delay timeout must be between 1000 and 5000 ms"},
      {with([](CoreSettings& s) { s.delay_timeout = 1000; }), nullptr},
      {with([](CoreSettings& s) { s.dns.mode = "normal"; }), "Invalid DNS mode"},
      // The earlier rule wins when two break.
      {with([](CoreSettings& s) { s.mtu = 1; s.stack = "x"; }), "Invalid TUN stack"},
      {with([](CoreSettings& s) { s.dns.nameserver.assign(9, "1.1.1.1"); }),
       "DNS nameserver: enter 1\u20138 servers (optional lists may be empty)"},
      {with([](CoreSettings& s) { s.dns.nameserver.clear(); }),
       "DNS nameserver: enter 1\u20138 servers (optional lists may be empty)"},
      {with([](CoreSettings& s) { s.dns.bootstrap.clear(); }),
       "DNS bootstrap: enter 1\u20138 servers (optional lists may be empty)"},
      {with([](CoreSettings& s) { s.dns.proxy_nameserver.clear(); }), nullptr},
      {with([](CoreSettings& s) { s.dns.direct_nameserver.assign(9, "1.1.1.1"); }),
       "DNS direct nameserver: enter 1\u20138 servers (optional lists may be empty)"},
      {with([](CoreSettings& s) { s.dns.proxy_nameserver = {"ftp://x"}; }),
       "DNS proxy nameserver: unsupported server URL"},
      {with([](CoreSettings& s) { s.dns.bootstrap = {"tls://1.1.1.1"}; }),
       "DNS bootstrap servers must be IP addresses"},
      // Lists are checked even while custom DNS is off.
      {with([](CoreSettings& s) { s.dns.custom = false; s.dns.nameserver = {"127.0.0.1"}; }), kListener},
  };
  for (const auto& c : cases) {
    const auto result = c.settings.validate();
    if (c.message == nullptr) {
      EXPECT_TRUE(result) << to_json(c.settings).dump() << " " << error_or(result, "");
    } else {
      // "(valid)" equals none of the expected messages, so a row that wrongly passes fails here
      // and shows that marker.
      EXPECT_EQ(error_or(result, "(valid)"), c.message) << to_json(c.settings).dump();
    }
  }
}

TEST(DnsServerTest, EntriesOfTheNameserverList) {
  struct Case {
    // An owning string, because the long row is built at run time and a plain pointer would
    // outlive its temporary.
    std::string entry;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"1.1.1.1", nullptr},
      {"2606:4700:4700::1111", nullptr},
      {"127.0.0.1", kListener},
      {"127.0.0.2", nullptr},
      {"::1", kListener},
      {"::", kListener},
      {"0.0.0.0", kListener},
      {"udp://127.0.0.1", kListener},
      {"udp://127.0.0.1:53", kListener},
      {"udp://127.0.0.1:5353", nullptr},
      {"tcp://localhost", kListener},
      {"tcp://127.8.9.10:53", kListener},
      {"udp://127.1", kListener},
      {"tls://[::1]:53", kListener},
      {"tls://[::1]", nullptr},
      {"https://localhost:53/dns-query", kListener},
      {"https://localhost/dns-query", nullptr},
      {"udp://[::]:53", kListener},
      {"udp://1.1.1.1/x", "DNS nameserver: only HTTPS servers accept paths"},
      {"udp://1.1.1.1/", nullptr},
      {"tls://dns.google", nullptr},
      {"https://dns.google/dns-query", nullptr},
      {"ftp://dns.google", "DNS nameserver: unsupported server URL"},
      {"https://user@dns.google/dns-query", "DNS nameserver: unsupported server URL"},
      {"https://u:p@dns.google/dns-query", "DNS nameserver: unsupported server URL"},
      {"https://dns.google/dns-query?x=1", "DNS nameserver: unsupported server URL"},
      {"https://dns.google/dns-query#f", "DNS nameserver: unsupported server URL"},
      {"udp://1.1.1.1:0", "DNS nameserver: unsupported server URL"},
      {" 1.1.1.1", "DNS nameserver: invalid server"},
      {"1.1.1.1 ", "DNS nameserver: invalid server"},
      {"udp://1.1.1.1\t", "DNS nameserver: invalid server"},
      {"https://dns.google/\u3000", "DNS nameserver: invalid server"},
      {"https://dns.google/\u00a0q", "DNS nameserver: invalid server"},
      {"https://dns.google/" + std::string(2049, 'a'), "DNS nameserver: invalid server"},
      {"", "DNS nameserver: use an IP or udp/tcp/tls/https URL"},
      {"dns.google", "DNS nameserver: use an IP or udp/tcp/tls/https URL"},
  };
  for (const auto& c : cases) {
    // The second argument is the label that appears in messages such as "DNS nameserver: invalid
    // server"; false means that URLs are accepted besides plain addresses.
    const auto result = settings_detail::check_dns_server(c.entry, "nameserver", false);
    if (c.message == nullptr) {
      EXPECT_TRUE(result) << c.entry << " -> " << error_or(result, "");
    } else {
      EXPECT_EQ(error_or(result, "(accepted)"), c.message) << c.entry;
    }
  }
}

TEST(DnsServerTest, BootstrapTakesOnlyAddresses) {
  EXPECT_TRUE(settings_detail::check_dns_server("223.5.5.5", "bootstrap", true));
  EXPECT_EQ(settings_detail::check_dns_server("dns.google", "bootstrap", true).error(),
            "DNS bootstrap servers must be IP addresses");
  // Being an address is not enough: the listener rule also holds for a list that takes only
  // addresses.
  EXPECT_EQ(settings_detail::check_dns_server("127.0.0.1", "bootstrap", true).error(), kListener);
}

TEST(DnsServerTest, WhitespaceDetectionDecodesUtf8) {
  // Letters outside ASCII must pass, so a high byte alone cannot count as whitespace.
  EXPECT_FALSE(settings_detail::has_whitespace("https://例え.jp/dns-query"));
  EXPECT_TRUE(settings_detail::has_whitespace("a\u2028b"));
  // U+0085 is stored as the two bytes C2 85, so it is found only by decoding the sequence.
  EXPECT_TRUE(settings_detail::has_whitespace("a\u0085"));
  EXPECT_FALSE(settings_detail::has_whitespace("\xe3\x80"));  // a cut-off sequence is not a space
}

}  // namespace
}  // namespace orvalo
