/*
 * Checks that cancelling wakes a read blocked on an attached socket, and how a probe run ends when
 * it is cancelled beforehand or its helper cannot be launched. Run results arrive through a
 * callback, so the run tests count its calls to show that no node was reported.
 */
#include "runtime/probe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace orvalo {
namespace {

TEST(ProbeCancellationTest, CancelUnblocksAReadOnTheAttachedSocket) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ProbeCancellation cancellation;
  ASSERT_TRUE(cancellation.attach(fds[0]));
  std::thread canceller([&] {
    // The pause gives the main thread time to block in read first. If cancel won the race, the
    // read would still return 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancellation.cancel();
  });
  char byte;
  // Without the shutdown this read would wait for the peer forever.
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  canceller.join();
  EXPECT_TRUE(cancellation.is_cancelled());
  // Cancellation sticks: a descriptor that is still open is refused afterwards.
  EXPECT_EQ(cancellation.attach(fds[0]).error(), "测速已取消");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ProbeCancellationTest, AttachFailsForABadDescriptor) {
  ProbeCancellation cancellation;
  EXPECT_EQ(cancellation.attach(-1).error(), "无法建立测速取消通道");
  EXPECT_FALSE(cancellation.is_cancelled());
}

TEST(ProbeTaskTest, ACancelledRunEndsQuietly) {
  ProbeCancellation cancellation;
  cancellation.cancel();
  ProbeTask task{"/nonexistent", "", CoreSettings{}, {"n"}};
  int results = 0;
  // Cancelled beforehand, the run counts as a success even though the helper path does not exist.
  EXPECT_TRUE(task.run(cancellation, [&](const std::string&, std::optional<std::uint64_t>) { ++results; }));
  EXPECT_EQ(results, 0);
}

TEST(ProbeTaskTest, AMissingHelperCannotStart) {
  ProbeCancellation cancellation;
  ProbeTask task{"/nonexistent/orvalo-core-helper", "mixed-port: 0\n", CoreSettings{}, {"n"}};
  int results = 0;
  const auto ran = task.run(cancellation, [&](const std::string&, std::optional<std::uint64_t>) { ++results; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "无法启动测速内核");
  EXPECT_EQ(results, 0);
}

}  // namespace
}  // namespace orvalo
