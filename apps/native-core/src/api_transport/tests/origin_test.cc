#include "api_transport/origin.h"

#include <gtest/gtest.h>

#include "api_transport/codes.h"

namespace orvalo::api_transport {
namespace {

TEST(LoopbackHost, RecognisesEveryLoopbackSpelling) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},        {"LocalHost", true},       {"localhost.", true},
      {"localhost..", true},      {"127.0.0.1", true},       {"127.255.3.4", true},
      {"[::1]", true},            {"::1", true},             {"[::ffff:127.0.0.2]", true},
      {"[::FFFF:7f00:1]", true},  {"128.0.0.1", false},      {"10.0.0.1", false},
      {"[::2]", false},           {"[::ffff:10.0.0.1]", false}, {"localhost.example", false},
      {"mylocalhost", false},     {"0.0.0.0", false},        {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(ValidateOrigin, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"https://panel.example", true},
      {"https://panel.example/", true},
      {"https://panel.example:8443/api/", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1:9", true},
      {"http://[::1]:9/", true},
      {"http://panel.example", false},
      {"http://10.0.0.1", false},
      {"ftp://panel.example", false},
      {"https://user@panel.example", false},
      {"https://user:secret@panel.example", false},
      {"https://:secret@panel.example", false},
      {"https://panel.example/?a=1", false},
      {"https://panel.example/?", false},
      {"https://panel.example/#top", false},
      {"https://panel.example#", false},
      {"panel.example", false},
      {"/relative/path", false},
      {"", false},
      {"https://", false},
  };
  for (const Case& c : cases) {
    auto origin = validate_origin(c.text);
    EXPECT_EQ(origin.has_value(), c.accepted)
        << c.text << " -> " << (origin ? origin->serialize() : origin.error());
    if (!origin) {
      EXPECT_EQ(origin.error(), code::kOriginInvalid) << c.text;
    }
  }
}

TEST(BoundUrl, JoinsInsideTheDeploymentOrRefuses) {
  struct Case {
    const char* deployment;
    const char* path;
    const char* joined;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://panel.example/", "/user/info?x=1", "https://panel.example/user/info?x=1"},
      {"https://panel.example", "/user/info", "https://panel.example/user/info"},
      {"https://panel.example/api//", "/v1/plans", "https://panel.example/api/v1/plans"},
      {"https://panel.example:8443", "/a", "https://panel.example:8443/a"},
      {"https://panel.example", "/", "https://panel.example/"},
      {"https://panel.example", "//evil/x", nullptr},
      {"https://panel.example", "user/info", nullptr},
      {"https://panel.example", "", nullptr},
      {"https://panel.example", "/a#b", nullptr},
      {"https://panel.example", "/a\\b", nullptr},
      {"https://panel.example", "@evil.example/x", nullptr},
      {"https://panel.example", ".evil.example/x", nullptr},
      {"https://panel.example", ":8080/x", nullptr},
  };
  for (const Case& c : cases) {
    auto deployment = validate_origin(c.deployment);
    ASSERT_TRUE(deployment) << c.deployment;
    auto joined = bound_url(*deployment, c.path);
    if (c.joined == nullptr) {
      ASSERT_FALSE(joined) << c.path;
      EXPECT_EQ(joined.error(), code::kOriginInvalid);
    } else {
      ASSERT_TRUE(joined) << c.path;
      EXPECT_EQ(joined->serialize(), c.joined);
    }
  }
}

}  // namespace
}  // namespace orvalo::api_transport
