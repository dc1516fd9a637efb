#include "shell/browser_handoff/browser_handoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvalo::shell {
namespace {

constexpr const char* kId = "0123abcd-ABCD-4ef0-89ab-0123456789ab";

struct Recorder {
  std::vector<std::string> opened;
  bool fail = false;
  UrlOpener opener() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      if (fail) return std::unexpected(std::string("no browser"));
      opened.push_back(url);
      return {};
    };
  }
};

TEST(OpenAppLogin, OriginChecks) {
  struct Case {
    const char* origin;
    const char* error;  // null when accepted
  };
  const Case cases[] = {
      {"https://panel.example.com", nullptr},
      {"https://panel.example.com:8443", nullptr},
      {"https://xn--bcher-kva.example", nullptr},
      {"https://panel.example.com/", "Invalid login request"},
      {"https://Panel.example.com", "Invalid login request"},
      {"https://panel.example.com/login", "Invalid login request"},
      {"https://panel.example.com:443", "Invalid login request"},
      {"https://panel.example.com?x=1", "Invalid login request"},
      {"https://panel.example.com#frag", "Invalid login request"},
      {"https://user@panel.example.com", "Invalid login request"},
      {"https://bücher.example", "Invalid login request"},
      {"HTTPS://panel.example.com", "Invalid login request"},
      {" https://panel.example.com", "Invalid login request"},
      {"http://panel.example.com", "Invalid login request"},
      {"file:///etc/passwd", "Invalid login request"},
      // Our URL parser reads no host-less address as absolute.
      {"javascript:alert(1)", "Invalid login origin"},
      {"panel.example.com", "Invalid login origin"},
      {"", "Invalid login origin"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto result = open_app_login(c.origin, kId, recorder.opener());
    if (!c.error) {
      ASSERT_TRUE(result) << c.origin << ": " << result.error();
      ASSERT_EQ(recorder.opened.size(), 1u);
      EXPECT_EQ(recorder.opened[0], std::string(c.origin) + "/app-authorize/?id=" + kId);
    } else {
      ASSERT_FALSE(result) << c.origin;
      EXPECT_EQ(result.error(), c.error) << c.origin;
      EXPECT_TRUE(recorder.opened.empty()) << c.origin;
    }
  }
}

TEST(OpenAppLogin, RequestIdChecks) {
  const std::string base = "https://panel.example.com";
  struct Case {
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {kId, true},
      {std::string(36, '-'), true},
      {std::string(36, 'F'), true},
      {std::string(35, 'a'), false},
      {std::string(37, 'a'), false},
      {std::string(35, 'a') + "g", false},
      {std::string(35, 'a') + "_", false},
      {std::string(35, 'a') + "&", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto result = open_app_login(base, c.id, recorder.opener());
    EXPECT_EQ(result.has_value(), c.accepted) << c.id;
    if (!c.accepted) {
      EXPECT_EQ(result.error(), "Invalid login request") << c.id;
    }
    EXPECT_EQ(recorder.opened.size(), c.accepted ? 1u : 0u);
  }
}

TEST(OpenAppLogin, OpenerFailureIsReported) {
  Recorder recorder;
  recorder.fail = true;
  auto result = open_app_login("https://panel.example.com", kId, recorder.opener());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not open the login page");
}

TEST(OpenCheckoutPayment, OnlyHttpsWithoutUserInformation) {
  struct Case {
    const char* url;
    const char* opened;  // null when refused
  };
  const Case cases[] = {
      {"https://pay.example.com/checkout?order=42&sig=a%2Bb#top",
       "https://pay.example.com/checkout?order=42&sig=a%2Bb#top"},
      {"https://pay.example.com", "https://pay.example.com/"},
      {"HTTPS://PAY.example.com:443/x", "https://pay.example.com/x"},
      {"https://pay.example.com:8443/x", "https://pay.example.com:8443/x"},
      {"https://user@pay.example.com/", nullptr},
      {"https://user:secret@pay.example.com/", nullptr},
      {"https://:secret@pay.example.com/", nullptr},
      {"http://pay.example.com/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"data:text/html,hi", nullptr},
      {"x-scheme-handler://run", nullptr},
      {"/relative/path", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto result = open_checkout_payment(c.url, recorder.opener());
    if (c.opened) {
      ASSERT_TRUE(result) << c.url << ": " << result.error();
      ASSERT_EQ(recorder.opened.size(), 1u);
      EXPECT_EQ(recorder.opened[0], c.opened);
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error(), "Invalid payment URL") << c.url;
      EXPECT_TRUE(recorder.opened.empty());
    }
  }
  Recorder failing;
  failing.fail = true;
  EXPECT_EQ(open_checkout_payment("https://pay.example.com/", failing.opener()).error(),
            "Could not open the payment page");
}

}  // namespace
}  // namespace orvalo::shell
