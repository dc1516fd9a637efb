/*
 * Runs `download` against loopback servers and checks the body or the exact user message that
 * comes back. The fixture creates a CA, an HTTPS server certified by it, and an environment that
 * makes the client accept that CA. Request counts on the servers show whether a refused address
 * caused any traffic. The time limit test goes one level lower, to `SubscriptionClient` and
 * `fetch_subscription`, to set a short limit of its own.
 */
#include "subscription/download.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "subscription/limits.h"
#include "testing/loopback_server.h"

namespace orvalo::subscription {
namespace {

using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

// Every download test trusts its own CA through the setting the product
// reads; each test runs in its own process, so the variable stays local.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    // A proxy in the environment must not be used.
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("all_proxy", "http://127.0.0.1:9", 1);
  }
  void TearDown() override { ::unsetenv("ORVALO_EXTRA_CA_FILE"); }

  // Must stay declared before `server_`: members are initialized in declaration order, and the
  // server is created from this CA.
  TestCa ca_ = TestCa::create();
  std::unique_ptr<LoopbackServer> server_ = LoopbackServer::https(ca_);
};

TEST_F(DownloadTest, ReturnsTheBodyUnchangedWithTheAgentAndNoOtherHeader) {
  // Leading spaces, a CRLF, a lone LF and multi-byte text would each reveal trimming, line-end
  // conversion or re-encoding.
  const std::string body = "  proxies: []\r\n# 注释\n";
  server_->route("/sub", Response::text(body));
  auto text = download(server_->url("/sub?token=abc"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, body);
  ASSERT_EQ(server_->request_count(), 1u);
  auto request = server_->requests()[0];
  EXPECT_EQ(request.method, "GET");
  // The query has to reach the server untouched, as it often carries the subscriber's token.
  EXPECT_EQ(request.target, "/sub?token=abc");
  EXPECT_EQ(request.header("User-Agent"), "clash.meta/Orvalo OrvaloApps/2.1.2");
  EXPECT_FALSE(request.header("Accept"));
  EXPECT_FALSE(request.header("Proxy-Authorization"));
}

TEST_F(DownloadTest, RefusesAddressesBeforeAnyTraffic) {
  struct Case {
    std::string address;
    const char* message;
  };
  auto plain = LoopbackServer::http();
  // The route would answer with a valid body, so a plain HTTP address that was fetched by mistake
  // would show up as a success.
  plain->route("/sub", Response::text("proxies: []"));
  const std::string hostport = "127.0.0.1:" + std::to_string(server_->port());
  const Case cases[] = {
      {"not a url", "订阅地址无效"},
      {"", "订阅地址无效"},
      {"/relative/path", "订阅地址无效"},
      {plain->url("/sub"), "订阅必须使用 HTTPS"},
      {"ftp://" + hostport + "/sub", "订阅必须使用 HTTPS"},
      {"https://user@" + hostport + "/sub", "订阅必须使用 HTTPS"},
      {"https://user:pass@" + hostport + "/sub", "订阅必须使用 HTTPS"},
      {"https://:pass@" + hostport + "/sub", "订阅必须使用 HTTPS"},
  };
  for (const auto& c : cases) {
    auto result = download(c.address);
    ASSERT_FALSE(result) << c.address;
    EXPECT_EQ(result.error(), c.message) << c.address;
  }
  // Both counters at zero prove the refusal came from the address itself and not from a failed
  // exchange.
  EXPECT_EQ(server_->request_count(), 0u);
  EXPECT_EQ(plain->request_count(), 0u);
}

TEST_F(DownloadTest, FollowsFourHttpsRedirectsButNotAFifth) {
  // Builds the chain /r1 to /r6. The fifth redirect alone answers 301, so the status in the error
  // message shows which response ended the chain.
  for (int i = 1; i <= 5; ++i) {
    server_->route("/r" + std::to_string(i), Response::redirect("/r" + std::to_string(i + 1), i == 5 ? 301 : 302));
  }
  server_->route("/r6", Response::text("done"));
  server_->route("/r2-final", Response::text("done"));

  auto five_hops = download(server_->url("/r1"));
  ASSERT_FALSE(five_hops);
  EXPECT_EQ(five_hops.error(), "订阅下载失败（HTTP 301）");
  // Requests for /r1 to /r5 were sent: four redirects were followed and the fifth, at /r5, was
  // reported as the result.
  EXPECT_EQ(server_->request_count(), 5u);

  // Starting one step later leaves four redirects, /r2 to /r5, and the body at /r6 is reached.
  auto four_hops = download(server_->url("/r2"));
  ASSERT_TRUE(four_hops) << four_hops.error();
  EXPECT_EQ(*four_hops, "done");
}

TEST_F(DownloadTest, RedirectKindsAndTargets) {
  auto plain = LoopbackServer::http();
  plain->route("/sub", Response::text("plain"));
  auto other = LoopbackServer::https(ca_);
  other->route("/sub", Response::text("other origin"));
  server_->route("/ok", Response::text("ok"));
  struct Case {
    std::string location;
    int status;
    // Holds either the body or the message, so one comparison covers followed and refused
    // redirects. A refused one reports the status of the redirect itself.
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"/ok", 301, "ok"},
      {"/ok", 303, "ok"},
      {"/ok", 307, "ok"},
      {"/ok", 308, "ok"},
      {"ok", 302, "ok"},  // relative to the redirecting path
      {other->url("/sub"), 302, "other origin"},
      {plain->url("/sub"), 302, std::unexpected("订阅下载失败（HTTP 302）")},
      {"ftp://127.0.0.1/x", 307, std::unexpected("订阅下载失败（HTTP 307）")},
      {"/ok", 300, std::unexpected("订阅下载失败（HTTP 300）")},
  };
  for (const auto& c : cases) {
    // Each case replaces the route for /jump, so the cases have to run one after another.
    server_->route("/jump", Response::redirect(c.location, c.status));
    auto result = download(server_->url("/jump"));
    EXPECT_EQ(result, c.expected) << c.location << " " << c.status;
  }
  // The plain HTTP target was named in a redirect but never contacted.
  EXPECT_EQ(plain->request_count(), 0u);
}

TEST_F(DownloadTest, StatusOutsideSuccessFails) {
  for (int status : {404, 500, 403, 204}) {
    server_->route("/s", Response::text("nope", status));
    auto result = download(server_->url("/s"));
    if (status == 204) {
      // 204 is a success with an empty body.
      EXPECT_EQ(result, std::string());
    } else {
      EXPECT_EQ(result.error(), "订阅下载失败（HTTP " + std::to_string(status) + "）");
    }
  }
}

TEST_F(DownloadTest, BodySizeBoundary) {
  const std::string exact(kMaxSubscriptionBytes, 'a');
  server_->route("/exact", Response::text(exact));
  server_->route("/over", Response::text(exact + "b"));
  // Sent without a Content-Length, so the limit has to hold on the bytes received and not just on
  // an announced size.
  server_->route("/endless", [](const testing::Request&) {
    Response r = Response::text(std::string(kMaxSubscriptionBytes + 100000, 'c'));
    r.content_length = false;
    return r;
  });
  auto ok = download(server_->url("/exact"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), kMaxSubscriptionBytes);
  EXPECT_EQ(download(server_->url("/over")).error(), "订阅超过 8 MiB 限制");
  EXPECT_EQ(download(server_->url("/endless")).error(), "订阅超过 8 MiB 限制");
  // A multi-byte character cut by the limit still reads as too long.
  server_->route("/cut", Response::text(std::string(kMaxSubscriptionBytes - 1, 'a') + "中"));
  // The character takes three bytes, so the body is two bytes over the limit and the limit falls
  // after the character's first byte. The size error has to win over the UTF-8 error that a
  // cut-off text would give.
  EXPECT_EQ(download(server_->url("/cut")).error(), "订阅超过 8 MiB 限制");
}

TEST_F(DownloadTest, InvalidUtf8AndBrokenBodiesFail) {
  const std::string message = "订阅不是有效 UTF-8 文本";
  // The byte FF cannot occur in UTF-8 at all. The next case, ED A0 80, has the shape of a
  // three-byte character but encodes the surrogate U+D800, which UTF-8 forbids.
  server_->route("/bad", Response::text("proxies:\n  - name: \xFF\n"));
  EXPECT_EQ(download(server_->url("/bad")).error(), message);
  server_->route("/surrogate", Response::text("a\xED\xA0\x80"));
  EXPECT_EQ(download(server_->url("/surrogate")).error(), message);
  // The connection closes before the announced length arrives.
  Response short_body = Response::text("half");
  // Four bytes arrive of 100 announced. The received part is valid UTF-8, yet a body that breaks
  // off gives this same message instead of a shortened text.
  short_body.announced_length = 100;
  server_->route("/short", short_body);
  EXPECT_EQ(download(server_->url("/short")).error(), message);
}

TEST_F(DownloadTest, TransportFailures) {
  const std::string message = "订阅下载失败，请检查网络";
  // Nothing listens on the port of a server that is gone.
  std::string gone;
  {
    // The server is destroyed at the end of this block; the address is kept outside to outlive it.
    auto closed = LoopbackServer::https(ca_);
    gone = closed->url("/sub");
  }
  EXPECT_EQ(download(gone).error(), message);
  // A server whose certificate no trusted CA signed.
  TestCa stranger = TestCa::create("Stranger");
  auto untrusted = LoopbackServer::https(stranger);
  untrusted->route("/sub", Response::text("x"));
  EXPECT_EQ(download(untrusted->url("/sub")).error(), message);
  // The handshake fails before any HTTP request is sent, so the address and its token do not reach
  // such a server.
  EXPECT_EQ(untrusted->request_count(), 0u);
  // A certificate for the wrong host name: localhost is on the certificate,
  // but "127.0.0.2" is not.
  server_->route("/sub", Response::text("x"));
  EXPECT_EQ(download("https://127.0.0.2:" + std::to_string(server_->port()) + "/sub").error(), message);
  // Plain HTTP spoken on an https address.
  auto plain = LoopbackServer::http();
  EXPECT_EQ(download("https://127.0.0.1:" + std::to_string(plain->port()) + "/sub").error(), message);
}

TEST_F(DownloadTest, ExtraCaSettingMustNameReadableCertificates) {
  server_->route("/sub", Response::text("x"));
  ::setenv("ORVALO_EXTRA_CA_FILE", "/nonexistent/ca.pem", 1);
  // The file cannot be read here, while /dev/null below can be read but holds no certificate. Both
  // stop the download while the connection is being set up, which has its own message. The
  // variable is changed between calls, so it has to be read anew for each download.
  EXPECT_EQ(download(server_->url("/sub")).error(), "无法建立订阅连接");
  ::setenv("ORVALO_EXTRA_CA_FILE", "/dev/null", 1);
  EXPECT_EQ(download(server_->url("/sub")).error(), "无法建立订阅连接");
  // Without the setting the test CA is not trusted at all.
  ::unsetenv("ORVALO_EXTRA_CA_FILE");
  // Now the client can be built and the handshake is what fails, hence the network message.
  EXPECT_EQ(download(server_->url("/sub")).error(), "订阅下载失败，请检查网络");
}

TEST_F(DownloadTest, SlowBodiesAreBoundedByTheTimeLimit) {
  // Fifty one-byte chunks 100 ms apart take about 5 s, ten times the 500 ms limit set below.
  Response slow = Response::text(std::string(50, 'a'));
  slow.chunk_size = 1;
  slow.chunk_delay = std::chrono::milliseconds(100);
  server_->route("/slow", slow);
  Response late = Response::text("late");
  // No status line arrives within the limit, so this request fails as a whole. The slow body above
  // differs: its status is known, and the result reports the failure through `body_failed`.
  late.header_delay = std::chrono::seconds(3);
  server_->route("/late", late);

  auto url = url::Url::parse(server_->url("/slow"));
  auto client = SubscriptionClient::create(std::chrono::milliseconds(500));
  ASSERT_TRUE(client);
  auto cut = fetch_subscription(*client, *url);
  ASSERT_TRUE(cut);  // the status arrived, the body did not
  EXPECT_EQ(cut->status, 200);
  EXPECT_TRUE(cut->body_failed);

  auto late_url = url::Url::parse(server_->url("/late"));
  auto late_client = SubscriptionClient::create(std::chrono::milliseconds(500));
  ASSERT_TRUE(late_client);
  EXPECT_FALSE(fetch_subscription(*late_client, *late_url));

  // A slow body that finishes within the limit is read whole.
  Response trickle = Response::text(std::string(5, 'b'));
  trickle.chunk_size = 1;
  // Five chunks at 50 ms add up to about 250 ms. This one goes through `download` with its regular
  // limit.
  trickle.chunk_delay = std::chrono::milliseconds(50);
  server_->route("/trickle", trickle);
  EXPECT_EQ(download(server_->url("/trickle")), std::string(5, 'b'));
}

TEST_F(DownloadTest, Ipv6Loopback) {
  // The flag asks for an IPv6 listener, so the address holds an IPv6 literal that has to survive
  // parsing, connecting and the certificate check.
  auto v6 = LoopbackServer::https(ca_, true);
  v6->route("/sub", Response::text("six"));
  EXPECT_EQ(download(v6->url("/sub")), std::string("six"));
}

}  // namespace
}  // namespace orvalo::subscription
