/*
 * Runs control::exchange against a scripted peer on the other end of a Unix socket pair, so real
 * descriptors carry the bytes, time limits and hang-ups. The peer's thread takes one request line
 * and writes fixed reply bytes, while the test thread calls exchange and compares the returned
 * value or failure. Cases cover the judging of answers, the request's exact bytes, leftover input,
 * both sides of the size limit, time limits and a shutdown from another thread. A second scripted
 * reply needs the first thread joined beforehand.
 */
#include "control/exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace orvalo::control {
namespace {

using namespace std::chrono_literals;

// A fake helper on the other end of a socket pair: it reads one request line,
// then writes its scripted bytes and optionally closes its end.
class FakeHelper {
 public:
  FakeHelper() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_fd_ = fds[0];
    server_fd_ = fds[1];
  }
  // Joins before closing because the thread still uses server_fd_. In each test the connection is
  // declared after the helper, so it is destroyed first.
  ~FakeHelper() {
    if (thread_.joinable()) thread_.join();
    if (server_fd_ >= 0) ::close(server_fd_);
  }

  Connection take_client() { return Connection(client_fd_); }

  // Answers the next request with `reply`; closes afterwards when `close`.
  void answer(std::string reply, bool close_after = false, bool read_request = true) {
    // Assigning to a std::thread that is still joinable terminates the process, so call request()
    // between two answers. Sending from a thread also lets a reply larger than the socket buffer
    // drain while exchange reads.
    thread_ = std::thread([this, reply = std::move(reply), close_after, read_request] {
      if (read_request) {
        char c;
        // Reading single bytes stops exactly at the line feed and leaves anything later in the
        // socket.
        while (::read(server_fd_, &c, 1) == 1) {
          request_.push_back(c);
          if (c == '\n') break;
        }
      }
      std::string_view rest = reply;
      while (!rest.empty()) {
        // MSG_NOSIGNAL turns a write to a closed client into an error; SIGPIPE would end the test
        // process.
        const ssize_t n = ::send(server_fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (close_after) {
        ::close(server_fd_);
        // Keeps the destructor from closing the same number twice.
        server_fd_ = -1;
      }
    });
  }

  void close_now() {
    ::close(server_fd_);
    server_fd_ = -1;
  }

  // The join makes the thread's writes to request_ visible here. The text accumulates over
  // successive answers.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int client_fd_ = -1;
  int server_fd_ = -1;
  std::thread thread_;
  std::string request_;
};

const Json kStatus = {{"op", "status"}};

struct AnswerCase {
  const char* name;
  std::string reply;
  bool close_after;
  std::expected<Json, Failure> expected;
};

// A bare line feed passes the length and ending checks and fails only in the parser, hence
// kInterrupted. Bad UTF-8 is caught before both, with kTimedOut. The cut line needs close_after,
// since otherwise the read would wait for more bytes.
TEST(Exchange, JudgesEachKindOfAnswer) {
  const AnswerCase cases[] = {
      {"object", "{\"up\":1}\n", false, Json{{"up", 1}}},
      {"trailing blanks", "{\"up\":1}  \r\n", false, Json{{"up", 1}}},
      {"refusal", "{\"error\":\"节点不存在\"}\n", false,
       std::unexpected(Failure{FailureKind::refusal, "节点不存在"})},
      {"null error is success", "{\"error\":null}\n", false, Json{{"error", nullptr}}},
      {"numeric error is success", "{\"error\":7}\n", false, Json{{"error", 7}}},
      {"array", "[1,2]\n", false, Json::array({1, 2})},
      {"number", "42\n", false, Json(42)},
      {"garbage", "hello there\n", false,
       std::unexpected(Failure{FailureKind::channel, message::kInterrupted})},
      {"bare line feed", "\n", false,
       std::unexpected(Failure{FailureKind::channel, message::kInterrupted})},
      {"not utf-8", "\"\xff\xfe\"\n", false,
       std::unexpected(Failure{FailureKind::channel, message::kTimedOut})},
      {"closed before answering", "", true,
       std::unexpected(Failure{FailureKind::channel, message::kIncomplete})},
      {"cut line", "{\"up\":1}", true,
       std::unexpected(Failure{FailureKind::channel, message::kIncomplete})},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHelper helper;
    Connection connection = helper.take_client();
    ASSERT_TRUE(connection.set_time_limits(5s, 5s));
    helper.answer(c.reply, c.close_after);
    EXPECT_EQ(control::exchange(connection, kStatus), c.expected);
  }
}

TEST(Exchange, WritesCompactSortedKeysAndOneLineFeed) {
  FakeHelper helper;
  Connection connection = helper.take_client();
  helper.answer("{}\n");
  // Keys are given out of order at the top level and inside settings, to show that sorting is
  // recursive. The line feed in config is escaped, so the only raw one ends the request.
  Json request = {{"op", "start"}, {"token", "t"}, {"config", "a: 1\n"},
                  {"settings", {{"mtu", 1500}, {"dns", {{"mode", "fake-ip"}, {"custom", false}}}}}};
  ASSERT_TRUE(control::exchange(connection, request));
  EXPECT_EQ(helper.request(),
            "{\"config\":\"a: 1\\n\",\"op\":\"start\",\"settings\":{\"dns\":{\"custom\":false,"
            "\"mode\":\"fake-ip\"},\"mtu\":1500},\"token\":\"t\"}\n");
}

TEST(Exchange, KeepsBytesAfterTheLineForTheNextAnswer) {
  FakeHelper helper;
  Connection connection = helper.take_client();
  helper.answer("{\"n\":1}\n{\"n\":2}\n");
  EXPECT_EQ(control::exchange(connection, kStatus), Json({{"n", 1}}));
  // Joins the first thread so that the next answer can start another.
  helper.request();
  // Sends nothing, so the second result can only come from bytes left over by the first reply.
  helper.answer("", false, true);
  EXPECT_EQ(control::exchange(connection, kStatus), Json({{"n", 2}}));
}

TEST(Exchange, ReadTimeLimitIsAChannelFailure) {
  FakeHelper helper;
  Connection connection = helper.take_client();
  ASSERT_TRUE(connection.set_time_limits(100ms, 5s));
  // The fake reads the request but never answers.
  helper.answer("");
  EXPECT_EQ(control::exchange(connection, kStatus),
            std::unexpected(Failure{FailureKind::channel, message::kTimedOut}));
}

TEST(Exchange, WriteToAClosedPeerIsInterrupted) {
  FakeHelper helper;
  Connection connection = helper.take_client();
  helper.close_now();
  EXPECT_EQ(control::exchange(connection, kStatus),
            std::unexpected(Failure{FailureKind::channel, message::kInterrupted}));
}

TEST(Exchange, RefusesRequestsThatCannotBeSent) {
  FakeHelper helper;
  Connection connection = helper.take_client();
  // The byte 0xff is not valid UTF-8, so dump() throws and encode_request returns nullopt.
  EXPECT_EQ(control::exchange(connection, Json{{"op", "select"}, {"node", "\xff"}}),
            std::unexpected(Failure{FailureKind::channel, message::kCannotEncode}));
  // {"config":"..."} of exactly 64 MiB: refused, nothing written.
  const std::string filler(kMaxMessageBytes - std::string("{\"config\":\"\"}").size(), 'a');
  EXPECT_EQ(control::exchange(connection, Json{{"config", filler}}),
            std::unexpected(Failure{FailureKind::channel, message::kTooLarge}));
  helper.close_now();
  char c;
  // On Linux, closing a Unix stream socket with unread data gives its peer ECONNRESET. A result of
  // 0, plain end of stream, therefore shows that neither request reached the helper's end.
  EXPECT_EQ(::recv(connection.native_handle(), &c, 1, MSG_DONTWAIT), 0);
}

TEST(Exchange, AnswerLineLimitIsSixtyFourMebibytes) {
  // A JSON string line of exactly the limit, line feed included, is taken.
  std::string exact = "\"" + std::string(kMaxMessageBytes - 3, 'x') + "\"\n";
  ASSERT_EQ(exact.size(), kMaxMessageBytes);
  {
    FakeHelper helper;
    Connection connection = helper.take_client();
    helper.answer(exact);
    auto answer = control::exchange(connection, kStatus);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_ref<const std::string&>().size(), kMaxMessageBytes - 3);
  }
  {
    FakeHelper helper;
    Connection connection = helper.take_client();
    // Two quotes and the line feed bring this to the limit plus one byte, which is still within
    // what exchange reads, so the size check refuses it.
    helper.answer("\"" + std::string(kMaxMessageBytes - 2, 'x') + "\"\n");
    EXPECT_EQ(control::exchange(connection, kStatus),
              std::unexpected(Failure{FailureKind::channel, message::kIncomplete}));
  }
}

TEST(Exchange, ShutdownFromAnotherThreadEndsABlockedRead) {
  FakeHelper helper;
  Connection connection = helper.take_client();
  ASSERT_TRUE(connection.set_time_limits(30s, 5s));
  helper.answer("");
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    connection.shutdown();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto answer = control::exchange(connection, kStatus);
  // Joined before the assertion, because a failing ASSERT returns and would destroy a joinable
  // thread.
  canceller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, FailureKind::channel);
  // Well under the 30 s read limit, so the shutdown must have ended the read.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
}  // namespace orvalo::control
