// A TUN session in test-made network namespaces (netns_fixture.h), with a
// stand-in dispatcher that sends every flow through the SOCKS5 node. The
// client process resolves a name and fetches a page: the lookup is answered
// with a fake address by the session, and the connection reaches the
// loopback-only server only by being captured and carried through the node.
// After the session stops, the client namespace's routes and rules are what
// they were before; after it is killed, its routes are.
#include "netns_fixture.h"

namespace {

using namespace orvalo::tun_testing;

class NetnsCaptureTest : public NetnsFixture {
 protected:
  pid_t start_session(int* out) {
    return spawn({"ip", "netns", "exec", client_, NETNS_SESSION, subnet_ + "2", "1080"}, out);
  }
};

TEST_F(NetnsCaptureTest, CarriesALookupAndAConnectionThroughTheNodeAndCleansUp) {
  const std::string before = client_state(true);
  const std::string routes_before = client_state(false);
  // Without the session the name does not resolve and the server is out of reach.
  EXPECT_NE(run("ip netns exec " + client_ + " curl -sS --max-time 5 http://tun-test.example:18080/"), kMarker);

  int out = -1;
  session_ = start_session(&out);
  ASSERT_GT(session_, 0);
  std::string seen;
  ASSERT_TRUE(read_until(out, seen, "ready\n", 30)) << seen;

  const std::string lookup = run("ip netns exec " + client_ + " getent ahostsv4 tun-test.example");
  EXPECT_NE(lookup.find("198.19."), std::string::npos) << lookup;
  const std::string page = run("ip netns exec " + client_ + " curl -sS --max-time 15 http://tun-test.example:18080/");
  EXPECT_EQ(page, kMarker);
  EXPECT_TRUE(read_until(out, seen, "flow tun-test.example 18080\n", 5)) << seen;
  EXPECT_EQ(tcp_dns_lookup(), 0) << "DNS over TCP is answered in the session too";

  kill(session_, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(session_, &status, 0), session_);
  session_ = -1;
  close(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen;
  EXPECT_EQ(client_state(true), before);

  // A killed session: the device and every route through it go with it.
  session_ = start_session(&out);
  seen.clear();
  ASSERT_TRUE(read_until(out, seen, "ready\n", 30)) << seen;
  kill(session_, SIGKILL);
  waitpid(session_, nullptr, 0);
  session_ = -1;
  close(out);
  EXPECT_EQ(client_state(false), routes_before);

  // The next session clears the dead one's rules before it starts.
  session_ = start_session(&out);
  seen.clear();
  ASSERT_TRUE(read_until(out, seen, "ready\n", 30)) << seen;
  kill(session_, SIGTERM);
  waitpid(session_, nullptr, 0);
  session_ = -1;
  close(out);
  EXPECT_EQ(client_state(true), before);
}

}  // namespace
