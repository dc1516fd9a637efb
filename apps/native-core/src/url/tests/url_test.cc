#include "url/url.h"

#include <gtest/gtest.h>

namespace orvalo::url {
namespace {

struct ParseCase {
  const char* input;
  const char* scheme;
  const char* host;
  int port;  // -1 when not written
  const char* user;
  const char* password;
  const char* origin;
  const char* serialized;
};

TEST(UrlParse, NormalisesParts) {
  const ParseCase cases[] = {
      {"https://Example.COM/a?b=c#d", "https", "example.com", -1, "", "", "https://example.com",
       "https://example.com/a?b=c#d"},
      {"HTTPS://example.com:443", "https", "example.com", 443, "", "", "https://example.com",
       "https://example.com/"},
      {"https://example.com:8443/x", "https", "example.com", 8443, "", "",
       "https://example.com:8443", "https://example.com:8443/x"},
      {"http://u:p%40ss@host:80/", "http", "host", 80, "u", "p%40ss", "http://host",
       "http://u:p%40ss@host/"},
      {"https://[::1]:9/", "https", "[::1]", 9, "", "", "https://[::1]:9", "https://[::1]:9/"},
      {"https://bücher.example/", "https", "xn--bcher-kva.example", -1, "", "",
       "https://xn--bcher-kva.example", "https://xn--bcher-kva.example/"},
      {"  https://example.com/\t\n ", "https", "example.com", -1, "", "", "https://example.com",
       "https://example.com/"},
      {"vless://uuid@Node.example:443?security=tls#name", "vless", "node.example", 443, "uuid", "",
       "vless://node.example:443", "vless://uuid@node.example:443/?security=tls#name"},
      {"ss://YWVz@1.2.3.4:8388#x y", "ss", "1.2.3.4", 8388, "YWVz", "", "ss://1.2.3.4:8388",
       "ss://YWVz@1.2.3.4:8388/#x%20y"},
      {"trojan://secret@1.2.3.4", "trojan", "1.2.3.4", -1, "secret", "", "trojan://1.2.3.4",
       "trojan://secret@1.2.3.4/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = Url::parse(c.input);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->scheme(), c.scheme);
    EXPECT_EQ(parsed->host(), c.host);
    if (c.port < 0) {
      EXPECT_FALSE(parsed->port());
    } else {
      EXPECT_EQ(parsed->port(), c.port);
    }
    EXPECT_EQ(parsed->user(), c.user);
    EXPECT_EQ(parsed->password(), c.password);
    EXPECT_EQ(parsed->origin(), c.origin);
    EXPECT_EQ(parsed->serialize(), c.serialized);
  }
}

TEST(UrlParse, RefusesWhatIsNotAnAbsoluteUrl) {
  const char* cases[] = {
      "", "   ", "example.com/path", "/relative", "https://", "https://exa mple.com/", "vless://u@/?a=1",
      "https://example.com:99999/", "https://example.com:-1/", "://x", "https://ex%2Fample.com/",
  };
  for (const char* input : cases) {
    EXPECT_FALSE(Url::parse(input)) << input;
  }
}

TEST(UrlParse, OtherSchemesMayOmitTheHost) {
  auto parsed = Url::parse("ss://");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->host(), "");
  EXPECT_FALSE(Url::parse("https://"));
}

TEST(UrlOrigin, ComparesSchemeHostAndEffectivePort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://example.com/a", "https://EXAMPLE.com:443/b?x", true},
      {"https://example.com/", "http://example.com/", false},
      {"https://example.com/", "https://example.com:8443/", false},
      {"https://example.com/", "https://www.example.com/", false},
      {"https://example.com.evil.test/", "https://example.com/", false},
      {"https://user:pw@example.com/", "https://example.com/", true},
      {"http://example.com:80/", "http://example.com/", true},
  };
  for (const auto& c : cases) {
    auto a = Url::parse(c.a);
    auto b = Url::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(same_origin(*a, *b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(UrlQuery, DecodesFormPairsInOrder) {
  auto parsed = Url::parse("https://h/?a=1&b=x+y&c=%E4%BD%A0&&flag&a=2&bad=%ff&k%3D=v%3D");
  ASSERT_TRUE(parsed);
  std::vector<QueryPair> expected = {{"a", "1"},       {"b", "x y"},         {"c", "你"},
                                     {"flag", ""},     {"a", "2"},           {"bad", "\xEF\xBF\xBD"},
                                     {"k=", "v="}};
  EXPECT_EQ(parsed->query_pairs(), expected);
}

TEST(UrlPercent, DecodesOnlyCompleteEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a%20b", "a b"}, {"a+b", "a+b"}, {"100%", "100%"}, {"%4", "%4"},
      {"%zz", "%zz"},   {"%4a%4A", "JJ"}, {"%%41", "%A"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Utf8, ValidatesAndReplacesMaximalSubparts) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", true, "plain"},
      {"中文", true, "中文"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + fffd + "b"},
      {"\xC0\xAF", false, fffd + fffd},             // overlong
      {"\xED\xA0\x80", false, fffd + fffd + fffd},  // surrogate
      {"\xE4\xBD", false, fffd},                    // truncated at the end
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

}  // namespace
}  // namespace orvalo::url
