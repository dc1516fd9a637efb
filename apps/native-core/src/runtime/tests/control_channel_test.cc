/*
 * Runs exchange over a real socket pair while a second thread plays the helper, reading the
 * request and writing raw bytes back. The cases fix how answer lines are classified, what a peer
 * that closes midway yields, and that surplus bytes serve the next exchange. Each test joins its
 * thread before the Pair is destroyed, because the thread works on that Pair.
 */
#include "runtime/control_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace orvalo {
namespace {

// A connected pair: the connection under test and the helper's end.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The connection owns and closes fds[0]; the Pair closes only the peer end.
    connection = std::make_unique<ControlConnection>(fds[0]);
    peer = fds[1];
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  // Reads one byte at a time so nothing past the line feed is taken from a later request.
  std::string read_request() {
    std::string line;
    char c;
    while (::read(peer, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  void answer(const std::string& bytes) { ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  std::unique_ptr<ControlConnection> connection;
  int peer = -1;
};

TEST(ControlChannelTest, RequestKeysAreSortedAndAnswersClassified) {
  struct Case {
    const char* answer;
    bool ok;
    // Compared only in failing rows. An `error` that is null or a number still counts as an
    // answer; only text makes a refusal.
    ChannelFailure::Kind kind;
    const char* message;
  } cases[] = {
      {"{\"up\":1}\n", true, {}, ""},
      {"[1,2]\n", true, {}, ""},
      {"7 \n", true, {}, ""},
      {"{\"error\":null}\n", true, {}, ""},
      {"{\"error\":3}\n", true, {}, ""},
      {"{\"error\":\"节点不存在\"}\n", false, ChannelFailure::Kind::refusal, "节点不存在"},
      {"not json\n", false, ChannelFailure::Kind::channel, "内核通信中断"},
      {"\n", false, ChannelFailure::Kind::channel, "内核通信中断"},
      {"{\"a\":\"\xff\"}\n", false, ChannelFailure::Kind::channel, "内核响应超时"},
  };
  for (const auto& c : cases) {
    Pair pair;
    Json request = Json::object();
    request["op"] = "select";
    request["group"] = "g";
    std::thread helper([&] {
      EXPECT_EQ(pair.read_request(), R"({"group":"g","op":"select"})");
      pair.answer(c.answer);
    });
    auto result = pair.connection->exchange(request);
    helper.join();
    EXPECT_EQ(result.has_value(), c.ok) << c.answer;
    if (!c.ok && !result) {
      EXPECT_EQ(result.error().kind, c.kind) << c.answer;
      EXPECT_EQ(result.error().message, c.message) << c.answer;
    }
  }
}

TEST(ControlChannelTest, PeerClosingBeforeAnsweringIsIncomplete) {
  Pair pair;
  std::thread helper([&] {
    pair.read_request();
    // No line feed follows, so the close cuts the answer off mid-line.
    pair.answer("{\"partial\":");
    ::close(pair.peer);
    // Keeps ~Pair from closing the same descriptor number again.
    pair.peer = -1;
  });
  auto result = pair.connection->exchange(Json{{"op", "status"}});
  helper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ChannelFailure::Kind::channel);
  EXPECT_EQ(result.error().message, "内核响应不完整或过大");
}

TEST(ControlChannelTest, TwoAnswersInOneReadServeTwoExchanges) {
  Pair pair;
  std::thread helper([&] {
    pair.read_request();
    // Both lines go out in one write before the second request, so the second answer has to
    // survive in the connection's buffer.
    pair.answer("{\"n\":1}\n{\"n\":2}\n");
    pair.read_request();
  });
  EXPECT_EQ(pair.connection->exchange(Json{{"op", "a"}})->at("n"), 1);
  EXPECT_EQ(pair.connection->exchange(Json{{"op", "b"}})->at("n"), 2);
  helper.join();
}

}  // namespace
}  // namespace orvalo
