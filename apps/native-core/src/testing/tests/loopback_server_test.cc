/*
 * Exercises LoopbackServer through a blocking libcurl client and compares what the client received
 * with what the server recorded. fetch() performs one request and returns curl's result code, the
 * HTTP status and the body. The TLS tests create their TestCa first, because it issues the
 * server's certificate and owns the file the client trusts, which must exist for as long as
 * requests are made.
 */
#include "testing/loopback_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace orvalo::testing {
namespace {

struct Fetched {
  CURLcode code;
  long status;
  std::string body;
};

// libcurl may deliver a body in several calls, hence the append. Returning anything other than the
// byte count received would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The status is 0 when no response arrived, so a failed handshake shows up in the code.
Fetched fetch(const std::string& url, const TestCa* ca, long timeout_ms = 5000) {
  CURL* curl = curl_easy_init();
  Fetched out{};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  if (ca != nullptr) curl_easy_setopt(curl, CURLOPT_CAINFO, ca->certificate_file().c_str());
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  return out;
}

TEST(LoopbackServer, ServesRoutesOverVerifiedTls) {
  TestCa ca = TestCa::create();
  // Each round starts a new server with an empty request log, which is why the count below is 2
  // both times.
  for (bool ipv6 : {false, true}) {
    auto server = LoopbackServer::https(ca, ipv6);
    server->route("/hello", Response::text("hi"));
    Fetched ok = fetch(server->url("/hello?x=1"), &ca);
    EXPECT_EQ(ok.code, CURLE_OK);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hi");
    Fetched missing = fetch(server->url("/nothing"), &ca);
    EXPECT_EQ(missing.status, 404);
    ASSERT_EQ(server->request_count(), 2u);
    EXPECT_EQ(server->requests()[0].target, "/hello?x=1");
    EXPECT_EQ(server->requests()[0].path, "/hello");
  }
}

TEST(LoopbackServer, UntrustedClientsFailTheHandshake) {
  TestCa ca = TestCa::create();
  TestCa other = TestCa::create("Other CA");
  auto server = LoopbackServer::https(ca);
  server->route("/", Response::text("x"));
  EXPECT_NE(fetch(server->url("/"), &other).code, CURLE_OK);
}

TEST(LoopbackServer, SlowBodiesAreCutByTheClientAndStopCleanly) {
  TestCa ca = TestCa::create();
  auto server = LoopbackServer::https(ca);
  Response slow = Response::text(std::string(100, 'a'));
  slow.chunk_size = 1;
  slow.chunk_delay = std::chrono::milliseconds(200);
  server->route("/slow", slow);
  // 100 one-byte pieces with 200 ms between them need almost 20 s, so the 300 ms limit expires in
  // the middle of the body.
  Fetched cut = fetch(server->url("/slow"), &ca, 300);
  EXPECT_EQ(cut.code, CURLE_OPERATION_TIMEDOUT);
  // Destroying the server while it still sends must not hang.
}

TEST(LoopbackServer, PlainHttpAndHandlers) {
  auto server = LoopbackServer::http();
  server->route("/echo", [](const Request& request) {
    return Response::text(request.header("user-agent").value_or("none"));
  });
  Fetched echoed = fetch(server->url("/echo"), nullptr);
  EXPECT_EQ(echoed.code, CURLE_OK);
  EXPECT_EQ(echoed.body, "none");  // libcurl sends no User-Agent of its own
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // leaves the port open.
  EXPECT_EQ(server->origin().rfind("http://127.0.0.1:", 0), 0u);
}

}  // namespace
}  // namespace orvalo::testing
