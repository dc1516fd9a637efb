/*
 * Checks how a panel request is vetted, sent without a proxy and turned into an answer or an error
 * code. The rule tests call the method and header functions on their own. The fixture tests then
 * send through a real client: a path is bound to the server's origin, paired with the client in a
 * request and sent, and what the server recorded is compared with what the caller got back. A
 * complete HTTP response is an answer whatever its status; refused input and broken transfers are
 * errors. The trust file is named by an environment variable that must be set before direct()
 * builds a client.
 */
#include "api_transport/request.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "api_transport/codes.h"
#include "api_transport/origin.h"
#include "testing/loopback_server.h"

namespace orvalo::api_transport {
namespace {

using testing::LoopbackServer;
using testing::Response;

// The comparison is exact: case matters, and nothing is trimmed, so "GET " with a trailing space
// is refused like an unknown method.
TEST(RequestRules, MethodAllowList) {
  for (const char* allowed : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}) {
    EXPECT_TRUE(is_allowed_method(allowed)) << allowed;
  }
  for (const char* refused :
       {"get", "Post", "TRACE", "CONNECT", "QUERY", "PROPFIND", "", "GET ", "G\nET"}) {
    EXPECT_FALSE(is_allowed_method(refused)) << refused;
  }
}

// Five of the eight headers belong to the client and are dropped in whatever case they are
// written. The three left come out in the order of the map's keys, which is why the expected list
// is sorted.
TEST(RequestRules, CallerHeadersLoseOnlyTheClientOwnedOnes) {
  const std::map<std::string, std::string> given{
      {"Host", "other"},         {"content-length", "0"}, {"CONNECTION", "close"},
      {"Proxy-Connection", "x"}, {"proxy-Authorization", "Basic eA=="},
      {"X-Custom", "1"},         {"Authorization", "Bearer t"}, {"Content-Type", "text/plain"}};
  const HeaderList sent = outgoing_headers(given);
  const HeaderList expected{{"Authorization", "Bearer t"}, {"Content-Type", "text/plain"},
                            {"X-Custom", "1"}};
  EXPECT_EQ(sent, expected);
}

// Names are lower-cased, and of two equal names the later value wins, so set-cookie ends as b=2. A
// value with a byte outside ASCII or a DEL drops its whole header, while a tab or an empty value
// is kept.
TEST(RequestRules, ResponseHeaderFilter) {
  const HeaderList received{{"Set-Cookie", "a=1"},
                            {"Content-Type", "application/json"},
                            {"set-cookie", "b=2"},
                            {"X-Binary", "caf\xc3\xa9"},
                            {"X-Tab", "a\tb"},
                            {"X-Delete", "a\x7f"},
                            {"X-Empty", ""}};
  const std::map<std::string, std::string> expected{{"content-type", "application/json"},
                                                    {"set-cookie", "b=2"},
                                                    {"x-empty", ""},
                                                    {"x-tab", "a\tb"}};
  EXPECT_EQ(kept_response_headers(received), expected);
}

// Outgoing values may hold tabs and UTF-8 bytes, which is looser than the filter for received
// ones. CR and LF are refused because either could end the line and let the value start a header
// of its own.
TEST(RequestRules, HeaderValidity) {
  EXPECT_TRUE(is_valid_header("X-A", "plain value"));
  EXPECT_TRUE(is_valid_header("X-A", "t\tab and \xc3\xa9"));
  EXPECT_TRUE(is_valid_header("X-A", ""));
  EXPECT_FALSE(is_valid_header("", "v"));
  EXPECT_FALSE(is_valid_header("X A", "v"));
  EXPECT_FALSE(is_valid_header("X:A", "v"));
  EXPECT_FALSE(is_valid_header("X-A", "v\r\nX-Injected: 1"));
  EXPECT_FALSE(is_valid_header("X-A", "v\nX-Injected: 1"));
  // The explicit length keeps the NUL and the w in the string. From the bare literal it would be
  // just "v", which is valid.
  EXPECT_FALSE(is_valid_header("X-A", std::string("v\0w", 3)));
}

// Direct requests to a loopback HTTPS server that trusts our test CA.
class DirectSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    server_ = LoopbackServer::https(ca_);
    // Built after the variable is set, because direct() reads the trust file while it builds the
    // client. Without the test CA every handshake with server_ would fail.
    auto client = direct();
    ASSERT_TRUE(client);
    client_ = *client;
    auto deployment = validate_origin(server_->origin());
    ASSERT_TRUE(deployment);
    deployment_ = *deployment;
  }
  void TearDown() override { ::unsetenv("ORVALO_EXTRA_CA_FILE"); }

  // Makes a fresh request for each call, while all of them share client_.
  PreparedRequest prepared(std::string_view path) {
    auto target = bound_url(deployment_, path);
    EXPECT_TRUE(target);
    return PreparedRequest(*target, client_);
  }

  testing::TestCa ca_ = testing::TestCa::create();
  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<const HttpsClient> client_;
  // Only a valid value to start from; SetUp() replaces it, and a test body does not run if SetUp()
  // fails.
  url::Url deployment_ = *url::Url::parse("https://placeholder.invalid");
};

TEST_F(DirectSend, ThePanelReceivesExactlyTheCallersRequest) {
  server_->route("/echo", Response::text("{}"));
  // The length is given because the body starts with a NUL: 3 raw bytes, 9 for " payload " and 2
  // for the line end make 14.
  const std::string body("\x00\x01\xff payload \r\n", 14);
  auto answer = prepared("/echo?x=1&y=%20")
                    .send("POST",
                          {{"Host", "other.example"},
                           {"Content-Length", "0"},
                           {"Connection", "keep-alive"},
                           {"Proxy-Authorization", "Basic eA=="},
                           {"X-Custom", "kept"},
                           {"X-Empty", ""},
                           {"Content-Type", "application/octet-stream"}},
                          body);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(server_->request_count(), 1u);
  const auto request = server_->requests().front();
  EXPECT_EQ(request.method, "POST");
  // The query arrives as written, with %20 neither decoded nor encoded again.
  EXPECT_EQ(request.target, "/echo?x=1&y=%20");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.header("X-Custom"), "kept");
  EXPECT_EQ(request.header("X-Empty"), "");
  EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
  // Computed from the body, so 14 and not the caller's 0. Host likewise comes from the URL and not
  // from the caller's other.example.
  EXPECT_EQ(request.header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_FALSE(request.header("Proxy-Authorization"));
  EXPECT_FALSE(request.header("Expect"));
}

TEST_F(DirectSend, NoHeadersOfItsOwnOnABody) {
  server_->route("/put", Response::text("ok"));
  const std::string big(70000, 'b');  // large enough for libcurl's Expect default
  auto answer = prepared("/put").send("PUT", {}, big);
  ASSERT_TRUE(answer) << answer.error();
  const auto request = server_->requests().front();
  EXPECT_EQ(request.method, "PUT");
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 70000 characters.
  EXPECT_TRUE(request.body == big) << request.body.size();
  // libcurl labels a body given as POST fields as form data unless told otherwise; the panel must
  // not see a type the caller did not set.
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_FALSE(request.header("Expect"));
}

TEST_F(DirectSend, EveryAllowedMethodArrivesAsItself) {
  // The server answers with the method it saw, so the method is checked at both ends.
  server_->route("/m", [](const testing::Request& r) { return Response::text(r.method); });
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "HEAD"}) {
    auto answer = prepared("/m").send(method, {}, std::nullopt);
    ASSERT_TRUE(answer) << method << ": " << answer.error();
    EXPECT_EQ(server_->requests().back().method, method);
    // A response to HEAD carries no body, so the echo is empty for that one method.
    EXPECT_EQ(answer->body, std::string(method) == "HEAD" ? "" : method);
  }
}

TEST_F(DirectSend, RedirectsAndErrorStatusesAreAnswers) {
  server_->route("/moved", Response::redirect("https://elsewhere.invalid/"));
  server_->route("/gone", Response::text("missing", 404));
  server_->route("/broken", Response::text("oops", 500));
  auto moved = prepared("/moved").send("GET", {}, std::nullopt);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->headers.at("location"), "https://elsewhere.invalid/");
  // Just the one request: the client made no second attempt of its own here.
  EXPECT_EQ(server_->request_count(), 1u);
  auto gone = prepared("/gone").send("GET", {}, std::nullopt);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(gone->body, "missing");
  auto broken = prepared("/broken").send("DELETE", {}, std::nullopt);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
}

TEST_F(DirectSend, ResponseHeadersAreFiltered) {
  // Runs the response filter on headers that crossed a real connection: the second cookie replaces
  // the first, and the lone Latin-1 byte in X-Latin costs that header its place.
  Response response = Response::text("x");
  response.headers = {{"Set-Cookie", "first=1"}, {"Set-Cookie", "second=2"},
                      {"X-Latin", "caf\xe9"},     {"X-Plain", "fine"}};
  server_->route("/h", response);
  auto answer = prepared("/h").send("GET", {}, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->headers.at("set-cookie"), "second=2");
  EXPECT_EQ(answer->headers.at("x-plain"), "fine");
  EXPECT_FALSE(answer->headers.contains("x-latin"));
}

// The limit is inclusive both for the answer and for the check's boundary: kMaxPanelBody bytes
// pass and one more fails. An answer that is too long gives an error, not a shortened body.
TEST_F(DirectSend, BodyCapsBothWays) {
  server_->route("/full", Response::text(std::string(kMaxPanelBody, 'a')));
  server_->route("/over", Response::text(std::string(kMaxPanelBody + 1, 'a')));
  auto full = prepared("/full").send("GET", {}, std::nullopt);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->body.size(), kMaxPanelBody);
  auto over = prepared("/over").send("GET", {}, std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), code::kResponseTooLarge);

  // The count is taken before the oversized POST and compared after it, which shows that the body
  // was refused before anything reached the panel.
  const std::size_t before = server_->request_count();
  auto too_big = prepared("/full").send("POST", {}, std::string(kMaxPanelBody + 1, 'b'));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), code::kRequestInvalid);
  EXPECT_EQ(server_->request_count(), before);
}

TEST_F(DirectSend, ABodyThatBreaksOffIsARequestFailure) {
  Response partial = Response::text("only part");
  // The server sends 9 bytes and announces 1000. The caller must get an error and not the 9 bytes
  // as if they were the whole answer.
  partial.announced_length = 1000;
  server_->route("/partial", partial);
  auto answer = prepared("/partial").send("GET", {}, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), code::kRequestFailed);
}

TEST_F(DirectSend, RefusedRequestsSendNothing) {
  server_->route("/x", Response::text("x"));
  struct Case {
    const char* method;
    std::map<std::string, std::string> headers;
    const char* code;
  };
  // A bad method and a bad header give different codes: kRequestInvalid for the first,
  // kRequestFailed for the second. The last case gives its length so that the NUL is part of the
  // value.
  const Case cases[] = {
      {"get", {}, code::kRequestInvalid},
      {"TRACE", {}, code::kRequestInvalid},
      {"GET", {{"X-A", "v\r\nX-Injected: 1"}}, code::kRequestFailed},
      {"GET", {{"Bad Name", "v"}}, code::kRequestFailed},
      {"GET", {{"X-A", std::string("v\0", 2)}}, code::kRequestFailed},
  };
  for (const Case& c : cases) {
    auto answer = prepared("/x").send(c.method, c.headers, std::nullopt);
    ASSERT_FALSE(answer) << c.method;
    EXPECT_EQ(answer.error(), c.code) << c.method;
  }
  // Checked once after the loop, so it covers every case: none of them may reach the server.
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(DirectSend, AnUnreachablePanelIsARequestFailure) {
  // A port that was just free: nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind() takes a free one from the kernel, and getsockname() reads it back
  // before the socket is closed.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  auto deployment = validate_origin("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  ASSERT_TRUE(deployment);
  PreparedRequest request(*bound_url(*deployment, "/x"), client_);
  auto answer = request.send("GET", {}, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), code::kRequestFailed);
}

TEST_F(DirectSend, AnUntrustedCertificateIsARequestFailure) {
  ::unsetenv("ORVALO_EXTRA_CA_FILE");
  // A new client is needed, because client_ took in the test CA when it was built and would still
  // accept the server.
  auto untrusting = direct();
  ASSERT_TRUE(untrusting);
  server_->route("/x", Response::text("x"));
  PreparedRequest request(*bound_url(deployment_, "/x"), *untrusting);
  auto answer = request.send("GET", {}, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), code::kRequestFailed);
}

// A plain HTTP server on 127.0.0.1 that keeps connections open and answers
// every GET on them with "ok", counting the connections it accepted.
class KeepAliveServer {
 public:
  // Binds to a port chosen by the kernel and reads it back for origin(). The acceptor starts last,
  // when listener_ is ready for it.
  KeepAliveServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, 64);
    acceptor_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{listener_, POLLIN, 0};
        // Waits at most 50 ms at a time, so that the destructor's stop_ is noticed without a new
        // connection.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        ++accepted_;
        connections_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~KeepAliveServer() {
    stop_.store(true);
    // The acceptor goes first, because it is the one that adds to connections_; then each
    // connection's thread is joined, and the listener is closed last.
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  // Takes a blank line as the end of a request, which holds for a GET since it has no body. Bytes
  // collect in data, so a request split over two reads still gets one answer, and two requests in
  // one read get two.
  void serve(int fd) {
    std::string data;
    char buf[4096];
    while (!stop_.load()) {
      pollfd p{fd, POLLIN, 0};
      // A client may keep an idle connection open for long. The short wait lets this thread see
      // stop_, without which the destructor's join would hang.
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = data.find("\r\n\r\n")) != std::string::npos;) {
        data.erase(0, end + 4);
        // The length of 2 tells the client where "ok" ends. Without it the client would have to
        // wait for the connection to close and could not use it again.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

TEST(DirectClient, RequestsShareTheClientsConnections) {
  KeepAliveServer server;
  auto client = direct();
  ASSERT_TRUE(client);
  auto deployment = validate_origin(server.origin());
  ASSERT_TRUE(deployment);
  // One prepared request can be sent many times; the loop and the threads below all use this
  // object.
  PreparedRequest request(*bound_url(*deployment, "/a"), *client);
  for (int i = 0; i < 3; ++i) {
    auto answer = request.send("GET", {}, std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "ok");
  }
  EXPECT_EQ(server.accepted(), 1) << "one keep-alive connection for sequential requests";

  // Many threads at once through the one client: every answer arrives.
  std::vector<std::thread> threads;
  // Atomic because eight threads add to it at once. Each success adds 1, so 8 threads with 10
  // requests each give 80.
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) good += request.send("GET", {}, std::nullopt).has_value();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 80);
}

// Tries a path that does not exist and /dev/null, which opens but holds no certificate. Both make
// direct() itself fail, before there is a client to send with.
TEST(DirectClient, AnUnreadableTrustFileFailsTheBuild) {
  ::setenv("ORVALO_EXTRA_CA_FILE", "/nonexistent/ca.pem", 1);
  auto missing = direct();
  ::setenv("ORVALO_EXTRA_CA_FILE", "/dev/null", 1);
  auto empty = direct();
  ::unsetenv("ORVALO_EXTRA_CA_FILE");
  // Checked only after the variable is unset, because a failed assertion returns at once and would
  // leave it set for later tests.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), code::kTransportFailed);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), code::kTransportFailed);
}

}  // namespace
}  // namespace orvalo::api_transport
