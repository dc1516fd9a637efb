// Hostile addresses against the browser hand-off. Text that reaches these
// commands comes from the account panel, and the desktop's URL handler starts
// whatever program a scheme is registered for, so only an HTTPS address with
// a host may ever reach it. Every address here is either refused without
// opening anything, or opened in a form that is plainly HTTPS: lower-case
// scheme, a host, no user information, no spaces or control characters that
// a handler could split on.
#include "shell/browser_handoff/browser_handoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/url.h"

namespace orvalo::shell {
namespace {

constexpr const char* kId = "0123abcd-ABCD-4ef0-89ab-0123456789ab";

struct Recorder {
  std::vector<std::string> opened;
  UrlOpener opener() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      opened.push_back(url);
      return {};
    };
  }
};

// What may reach the handler at all.
void expect_plain_https(const std::string& opened, const std::string& input) {
  EXPECT_TRUE(opened.starts_with("https://")) << input << " -> " << opened;
  for (unsigned char c : opened) {
    EXPECT_GT(c, 0x20) << input << " -> " << opened;
    EXPECT_NE(c, 0x7f) << input << " -> " << opened;
    EXPECT_NE(c, '\\') << input << " -> " << opened;
  }
  auto parsed = url::Url::parse(opened);
  ASSERT_TRUE(parsed) << opened;
  EXPECT_EQ(parsed->scheme(), "https") << opened;
  EXPECT_FALSE(parsed->host().empty()) << opened;
  EXPECT_FALSE(parsed->has_credentials()) << opened;
}

// Schemes other than https, written every way a handler might still accept.
const std::vector<std::string>& foreign_schemes() {
  static const std::vector<std::string> cases = {
      "javascript:alert(1)",
      "JavaScript:alert(document.cookie)",
      "javascript://pay.example.com/%0aalert(1)",
      " javascript:alert(1)",
      "\tjavascript:alert(1)",
      "java\tscript:alert(1)",
      "vbscript:msgbox(1)",
      "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
      "data:text/html,<script>alert(1)</script>",
      "file:///etc/passwd",
      "FILE:///etc/passwd",
      "file://localhost/etc/passwd",
      "file:///C:/Windows/System32/calc.exe",
      "http://pay.example.com/",
      "HTTP://pay.example.com/",
      "http://pay.example.com:443/",
      "ftp://pay.example.com/file",
      "ftps://pay.example.com/file",
      "sftp://pay.example.com/",
      "ws://pay.example.com/",
      "wss://pay.example.com/",
      "smb://pay.example.com/share",
      "ssh://pay.example.com/",
      "mailto:someone@example.com",
      "tel:+15555550100",
      "steam://run/1",
      "ms-settings:privacy",
      "x-github-client://openRepo/x",
      "itms-services://?action=download-manifest",
      "about:blank",
      "chrome://settings",
      "view-source:https://pay.example.com/",
      "blob:https://pay.example.com/0123",
      "intent://pay.example.com#Intent;scheme=https;end",
      "httpsx://pay.example.com/",
      "xhttps://pay.example.com/",
      "https+x://pay.example.com/",
      "//pay.example.com/",
      "pay.example.com/checkout",
      "https:/",
      "https://",
      "https://:8443/",
      "",
      " ",
  };
  return cases;
}

TEST(BrowserHandoffSchemes, PaymentOpensNothingButHttps) {
  for (const auto& input : foreign_schemes()) {
    Recorder recorder;
    auto result = open_checkout_payment(input, recorder.opener());
    ASSERT_FALSE(result) << "opened: " << input;
    EXPECT_EQ(result.error(), "Invalid payment URL") << input;
    EXPECT_TRUE(recorder.opened.empty()) << input;
  }
}

TEST(BrowserHandoffSchemes, LoginOpensNothingButHttps) {
  for (const auto& input : foreign_schemes()) {
    Recorder recorder;
    auto result = open_app_login(input, kId, recorder.opener());
    ASSERT_FALSE(result) << "opened: " << input;
    EXPECT_TRUE(result.error() == "Invalid login origin" || result.error() == "Invalid login request")
        << input << ": " << result.error();
    EXPECT_TRUE(recorder.opened.empty()) << input;
  }
}

// User information that tries to make one host look like another, and
// addresses padded with spaces and control characters. Refused, or opened
// only in a normalised HTTPS form whose host is the real one.
TEST(BrowserHandoffSchemes, UserInformationAndControlCharactersNeverReachTheHandler) {
  struct Case {
    std::string url;
    const char* host;  // the host it may be opened for; null: must be refused
  };
  const Case cases[] = {
      {"https://pay.example.com@evil.example/", nullptr},
      {"https://pay.example.com:443@evil.example/", nullptr},
      {"https://user:pass@pay.example.com/", nullptr},
      {"https://%40@pay.example.com/", nullptr},
      {"https://pay.example.com%40evil.example/", nullptr},
      {"https://evil.example%2F@pay.example.com/", nullptr},
      {"https://evil.example\\@pay.example.com/", nullptr},
      {"https://pay.example.com%00.evil.example/", nullptr},
      {"https://pay.example.com%0a/", nullptr},
      {"https://pay example.com/", nullptr},
      {"https://pay.example.com:99999/", nullptr},
      {"https://pay.example.com:-1/", nullptr},
      {"\x01https://pay.example.com/", "pay.example.com"},
      {" https://pay.example.com/checkout ", "pay.example.com"},
      {"\nhttps://pay.example.com/", "pay.example.com"},
      {"ht\ttps://pay.example.com/", "pay.example.com"},
      {"https://pay.example.com/a\r\nSet-Cookie: x=1", "pay.example.com"},
      {"https://pay.example.com/a b?c d#e f", "pay.example.com"},
      {"https://pay.example.com/\x7f", "pay.example.com"},
      {"https://PAY.EXAMPLE.COM./", "pay.example.com."},
      // Special schemes skip extra slashes, as browsers do: still HTTPS.
      {"https:///checkout", "checkout"},
      {std::string("https://pay.example.com/\0javascript:alert(1)", 44), nullptr},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto result = open_checkout_payment(c.url, recorder.opener());
    if (!result) {
      EXPECT_EQ(result.error(), "Invalid payment URL") << c.url;
      EXPECT_TRUE(recorder.opened.empty()) << c.url;
      continue;
    }
    ASSERT_NE(c.host, nullptr) << "opened: " << c.url << " -> " << recorder.opened.at(0);
    ASSERT_EQ(recorder.opened.size(), 1u);
    expect_plain_https(recorder.opened[0], c.url);
    EXPECT_EQ(url::Url::parse(recorder.opened[0])->host(), c.host) << c.url;
  }
}

// The login origin must already be exactly its own normalised form, so none
// of the padded or disguised spellings is accepted at all.
TEST(BrowserHandoffSchemes, LoginOriginAcceptsNoDisguisedSpelling) {
  const std::string cases[] = {
      "https://panel.example.com@evil.example",
      "https://evil.example#@panel.example.com",
      "https://panel.example.com\t",
      "https://panel.example.com\n",
      "https://panel.example.com ",
      "\x01https://panel.example.com",
      "https://pan\tel.example.com",
      "https://panel.example.com%2Eevil.example",
      std::string("https://panel.example.com\0", 26),
  };
  for (const auto& origin : cases) {
    Recorder recorder;
    auto result = open_app_login(origin, kId, recorder.opener());
    ASSERT_FALSE(result) << "opened: " << origin;
    EXPECT_TRUE(recorder.opened.empty()) << origin;
  }
  // The identifier never carries anything into the address.
  for (const std::string& id : {std::string(35, 'a') + "#", std::string(35, 'a') + "\n",
                               std::string(35, 'a') + "/", std::string(35, 'a') + "?",
                               std::string(35, 'a') + std::string(1, '\0')}) {
    Recorder recorder;
    EXPECT_EQ(open_app_login("https://panel.example.com", id, recorder.opener()).error(),
              "Invalid login request");
    EXPECT_TRUE(recorder.opened.empty());
  }
}

}  // namespace
}  // namespace orvalo::shell
