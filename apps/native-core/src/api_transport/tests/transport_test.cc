/*
 * Drives `ApiTransport` against a real loopback HTTPS server: the stored switch, policy fetches
 * and their cache, back-off, deployment binding, request routes and the health test. A typical
 * test routes an answer at `kPolicyPath`, builds a transport with `make()` and calls `configure`
 * or `run`, which prepare a step, execute its fetch and apply the outcome. Minutes and days pass
 * through the fixture's `FakeClock`, whereas slow answers and fetch timeouts are not driven by it.
 * Transports built within one test share a data folder, so a second `make()` acts as a restart
 * that knows just what is on disk.
 */
#include "api_transport/transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "api_transport/cache.h"
#include "api_transport/tests/test_support.h"
#include "testing/loopback_server.h"

namespace orvalo::api_transport {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Response;

// Sent as the `x-map-token` header and also part of what a cache entry is looked up by. A test
// that saves an entry by hand must therefore use the same value as its later configure.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The two policies carry different revisions, 4 and 2, so a test can tell from the status alone
// which one was adopted. No test here sends a request through this node.
const char* kProxyPolicy = R"({"enabled":true,"node_input":"socks5://127.0.0.1:9","revision":4})";
const char* kDisabledPolicy = R"({"enabled":false,"node_input":null,"revision":2})";

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, not as an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a new fixture, and so its own CA, server, folder and clock. Transports are locals
// of the test bodies and are destroyed before these members.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVALO_EXTRA_CA_FILE", ca_.certificate_file().c_str(), 1);
    // 0.0.0.0 reaches this machine but is not a loopback origin, so the
    // policy applies to it; 127.0.0.1 is the loopback (bypassed) origin.
    server_ = LoopbackServer::https(ca_, false, {"localhost"}, {"127.0.0.1", "0.0.0.0"});
  }
  // The environment belongs to the whole process while `ca_` lives for one test. Left set, the
  // variable would point later tests at the certificate file of a CA that is gone.
  void TearDown() override { ::unsetenv("ORVALO_EXTRA_CA_FILE"); }

  std::string panel() const { return "https://0.0.0.0:" + std::to_string(server_->port()); }
  std::string local_panel() const { return server_->origin(); }
  // `SetUp` does not create this folder, so a test can see it being made, fill it beforehand, or
  // block its name with a plain file.
  std::filesystem::path data_dir() const { return dir_.path() / "api-transport"; }

  // The helper path does not exist, so a transport from here can prepare a worker session but not
  // run one. Repeated calls share the folder and the clock but no memory.
  std::unique_ptr<ApiTransport> make() {
    return std::make_unique<ApiTransport>("/nonexistent/helper", data_dir(),
                                          TransportOptions{clock_.clock(), test::pass_through()});
  }

  // `configure` as the command runs it, without the locking.
  static std::expected<Status, std::string> run(ApiTransport& transport,
                                                std::expected<ConfigureStep, std::string> step) {
    // A prepared step is either a finished `Status`, when nothing has to be fetched, or a
    // `PreparedConfigure`. Only the latter goes through `execute` and `apply_configure`; an error
    // from preparing is passed on unchanged.
    if (!step) return std::unexpected(step.error());
    if (auto* status = std::get_if<Status>(&*step)) return *status;
    const auto& prepared = std::get<PreparedConfigure>(*step);
    prepared.execute();
    return transport.apply_configure(prepared);
  }
  // Without `force` this takes the `prepare_for_fetch` path, which skips the policy when the
  // switch is off or the panel is local. With `force` it takes `prepare_configure`, which fetches
  // regardless of the switch. An empty `origin` means `panel()`, since a default argument cannot
  // call a member function of the object.
  std::expected<Status, std::string> configure(ApiTransport& transport, bool force = false,
                                               std::string origin = {}) {
    if (origin.empty()) origin = panel();
    if (force) {
      // Lifts the wait that follows an earlier fetch, so the next prepare has to ask the server
      // again. It also makes a fetch that is already prepared stale.
      transport.force_refresh();
      return run(transport, transport.prepare_configure(origin, kToken));
    }
    return run(transport, transport.prepare_for_fetch(origin, kToken));
  }
  // Counts by path, so ordinary requests to the same server do not disturb the number. The
  // comparison adds 0 or 1.
  std::size_t policy_fetches() const {
    std::size_t n = 0;
    for (const auto& request : server_->requests()) n += request.path == kPolicyPath;
    return n;
  }
  // Returns void because a gtest `ASSERT_` leaves the function with a plain return. A failure here
  // therefore ends this helper, not the test that called it.
  void enable(ApiTransport& transport) { ASSERT_TRUE(transport.set_enabled(true)); }

  // Declared ahead of `server_`: members are destroyed in reverse order, so the server goes before
  // the CA it was given.
  testing::TestCa ca_ = testing::TestCa::create();
  std::unique_ptr<LoopbackServer> server_;
  test::TempDir dir_;
  // The functions returned by `clock()` hold a pointer to this object, so it has to outlive each
  // transport that uses them.
  test::FakeClock clock_;
};

// The file is compared byte for byte: even "true" with a line feed after it counts as off, and so
// does a missing file. Each `make()` reads the file anew.
TEST_F(TransportTest, TheSwitchIsOnOnlyForExactlyTrue) {
  std::filesystem::create_directories(data_dir());
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"true\n", false}, {"TRUE", false}, {"false", false}, {"", false}};
  for (const auto& [text, on] : cases) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the transport below reads it. Opening also truncates what the previous case left.
    std::ofstream(data_dir() / kEnabledFileName, std::ios::binary) << text;
    EXPECT_EQ(make()->status().enabled, on) << text;
  }
  std::filesystem::remove(data_dir() / kEnabledFileName);
  EXPECT_FALSE(make()->status().enabled);
}

TEST_F(TransportTest, TheSwitchIsStoredPrivatelyAndSurvivesARestart) {
  auto transport = make();
  auto on = transport->set_enabled(true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(read_file(data_dir() / kEnabledFileName), "true");
  struct stat info {};
  ASSERT_EQ(::stat((data_dir() / kEnabledFileName).c_str(), &info), 0);
  // The mask leaves just the permission bits. Only the owner may read or write the file, and only
  // the owner may enter the folder checked next.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // This second transport shares nothing with the first except the folder, so the value must have
  // come from the file.
  EXPECT_TRUE(make()->status().enabled);

  auto off = transport->set_enabled(false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(read_file(data_dir() / kEnabledFileName), "false");
  EXPECT_FALSE(make()->status().enabled);
  // Only the switch file is left: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir()), {}), 1);
}

TEST_F(TransportTest, AnUnwritableSwitchIsASaveFailure) {
  // A plain file takes the folder's name, so the folder cannot be made. Unlike removed write
  // permissions, this also stops a process that runs as root.
  std::ofstream(data_dir()) << "a file where the folder should be";
  auto transport = make();
  auto on = transport->set_enabled(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), code::kSaveFailed);
  // The switch in memory must not run ahead of the disk: after a failed save it is still off, as a
  // restart would find it.
  EXPECT_FALSE(transport->status().enabled);
}

TEST_F(TransportTest, APublishedPolicyIsAdoptedAndCached) {
  server_->route(kPolicyPath, Response::text(kProxyPolicy));
  auto transport = make();
  auto status = configure(*transport, true);
  ASSERT_TRUE(status) << status.error();
  // Compares the whole text, so key names, order and values are all pinned. The switch was never
  // turned on, which is why `active` is false although the policy is configured and available;
  // `cached` is false because the answer has just arrived.
  EXPECT_EQ(to_json(*status).dump(),
            R"({"revision":4,"cached":false,"enabled":false,"configured":true,"active":false,)"
            R"("available":true,"bypassed":false})");
  ASSERT_EQ(policy_fetches(), 1u);
  EXPECT_EQ(server_->requests().front().header("x-map-token"), kToken);
  EXPECT_EQ(server_->requests().front().method, "GET");

  auto deployment = validate_origin(panel());
  // Reads the entry back with the origin, token and time the transport used, past the transport
  // itself, to show that the policy reached the disk.
  auto cached = cache::load(data_dir(), *deployment, kToken, clock_.wall());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->policy.revision, 4u);
  EXPECT_EQ(*cached->policy.node_input, "socks5://127.0.0.1:9");
}

// A 404 is a valid answer, unlike the 500 in the next test: configure succeeds with revision 0,
// which differs from the empty revision of an unknown policy. The cache goes too, so a restart
// cannot bring the old policy back.
TEST_F(TransportTest, A404MeansNoPolicyAndRemovesTheCache) {
  server_->route(kPolicyPath, Response::text(kProxyPolicy));
  auto transport = make();
  ASSERT_TRUE(configure(*transport, true));
  ASSERT_TRUE(std::filesystem::exists(data_dir() / cache::kFileName));
  server_->route(kPolicyPath, Response::text("not here", 404));
  auto status = configure(*transport, true);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->revision, 0u);
  EXPECT_FALSE(status->configured);
  EXPECT_FALSE(status->available);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / cache::kFileName));
}

// An answer that arrives but cannot be used removes the known policy from memory and disk. A wrong
// status gives `kConfigUnavailable`, a bad body `kConfigInvalid`. Among the bad bodies, an enabled
// policy needs a node that is not blank, where U+3000 counts as blank too, and a node of 32769
// characters is one over the longest accepted.
TEST_F(TransportTest, AnswersThatProveThePolicyWrongDropIt) {
  struct Case {
    Response answer;
    const char* code;
  };
  const Case cases[] = {
      {Response::text("oops", 500), code::kConfigUnavailable},
      {Response::text("moved", 302), code::kConfigUnavailable},
      {Response::text("not json"), code::kConfigInvalid},
      {Response::text(R"({"enabled":true,"revision":1})"), code::kConfigInvalid},
      {Response::text(R"({"enabled":true,"node_input":"  \t\n ","revision":1})"),
       code::kConfigInvalid},
      {Response::text(R"({"enabled":true,"node_input":"\u3000","revision":1})"),
       code::kConfigInvalid},
      {Response::text(R"({"enabled":true,"node_input":")" + std::string(32769, 'n') +
                      R"(","revision":1})"),
       code::kConfigInvalid},
      {Response::text(R"({"node_input":"x","revision":1})"), code::kConfigInvalid},
      {Response::text(R"({"enabled":true,"node_input":"x"})"), code::kConfigInvalid},
      {Response::text(R"({"enabled":true,"node_input":"x","revision":-1})"),
       code::kConfigInvalid},
      {Response::text(std::string(65537, ' ')), code::kConfigInvalid},
  };
  for (const Case& c : cases) {
    // The previous case left its bad answer on the route. Each case must first adopt a good policy
    // again, or there would be nothing to drop.
    server_->route(kPolicyPath, Response::text(kProxyPolicy));
    auto transport = make();
    ASSERT_TRUE(configure(*transport, true));
    server_->route(kPolicyPath, c.answer);
    auto status = configure(*transport, true);
    ASSERT_FALSE(status) << c.answer.body.substr(0, 60);
    EXPECT_EQ(status.error(), c.code) << c.answer.body.substr(0, 60);
    EXPECT_EQ(transport->status().revision, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / cache::kFileName));
  }
}

TEST_F(TransportTest, AnAnswerThatBreaksOffDropsThePolicy) {
  server_->route(kPolicyPath, Response::text(kProxyPolicy));
  auto transport = make();
  ASSERT_TRUE(configure(*transport, true));
  Response partial = Response::text(kDisabledPolicy);
  // Announces 4000 bytes for a much shorter body. The part that arrives is a complete policy in
  // itself, so this checks that a cut-off answer is refused even when its text would parse.
  partial.announced_length = 4000;
  server_->route(kPolicyPath, partial);
  auto status = configure(*transport, true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), code::kConfigUnavailable);
  EXPECT_EQ(transport->status().revision, std::nullopt);
}

// Counterpart to the broken-off answer: a timeout says nothing about the policy, so the known one
// stays in memory and on disk and configure still succeeds.
TEST_F(TransportTest, APolicyFetchThatTimesOutKeepsThePolicy) {
  server_->route(kPolicyPath, Response::text(kDisabledPolicy));
  auto transport = make();
  ASSERT_TRUE(configure(*transport, true));
  Response slow = Response::text(kDisabledPolicy);
  // One second past the limit, so the fetch gives up before the headers come. The clock is not
  // advanced here, so the test takes as long as the limit.
  slow.header_delay = kPolicyFetchLimit + 1s;
  server_->route(kPolicyPath, slow);
  auto status = configure(*transport, true);
  ASSERT_TRUE(status) << status.error();
  // Both answers carry revision 2, so this flag is what shows that the status comes from the
  // earlier fetch.
  EXPECT_TRUE(status->cached);
  EXPECT_EQ(status->revision, 2u);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / cache::kFileName));
}

// A disabled policy may leave its node null, absent or blank, which an enabled one may not. The
// last case has the longest accepted node, 32768 characters, and an unknown key that is ignored.
TEST_F(TransportTest, ADisabledPolicyAndLargeButValidNodesAreAccepted) {
  const std::string cases[] = {
      kDisabledPolicy,
      R"({"enabled":false,"revision":9})",
      R"({"enabled":false,"node_input":"   ","revision":9})",
      R"({"enabled":true,"node_input":")" + std::string(32768, 'n') + R"(","revision":9,"x":1})",
  };
  for (const std::string& body : cases) {
    server_->route(kPolicyPath, Response::text(body));
    // The temporary transport lives until the end of this statement, long enough for the call, and
    // the status comes back by value.
    auto status = configure(*make(), true);
    EXPECT_TRUE(status) << body.substr(0, 60) << ": " << (status ? "" : status.error());
  }
}

TEST_F(TransportTest, RefreshesWaitAMinuteAfterASuccessUnlessForced) {
  server_->route(kPolicyPath, Response::text(kProxyPolicy));
  auto transport = make();
  ASSERT_TRUE(configure(*transport, true));
  clock_.advance(59s);
  ASSERT_TRUE(configure(*transport, false, panel()));
  // With the switch off, the call above needs no policy anyway. This one goes through
  // `prepare_configure`, so it is the one that shows the wait: at 59 s no fetch, at 60 s the
  // second, and a forced one at once after that.
  auto again = run(*transport, transport->prepare_configure(panel(), kToken));
  ASSERT_TRUE(again);
  EXPECT_EQ(policy_fetches(), 1u);
  clock_.advance(1s);
  ASSERT_TRUE(run(*transport, transport->prepare_configure(panel(), kToken)));
  EXPECT_EQ(policy_fetches(), 2u);
  ASSERT_TRUE(configure(*transport, true));
  EXPECT_EQ(policy_fetches(), 3u);
}

// Three calls on the non-forced path: switch off, then on with a loopback panel, then on with the
// other panel. Only the last needs the policy, so the count stays 0 until then.
TEST_F(TransportTest, WithTheSwitchOffOrALocalPanelFetchNeedsNoPolicy) {
  server_->route(kPolicyPath, Response::text(kProxyPolicy));
  auto transport = make();
  ASSERT_TRUE(configure(*transport, false));
  EXPECT_EQ(policy_fetches(), 0u);
  enable(*transport);
  auto local = configure(*transport, false, local_panel());
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->bypassed);
  EXPECT_EQ(policy_fetches(), 0u);
  auto remote = configure(*transport, false, panel());
  ASSERT_TRUE(remote);
  EXPECT_EQ(policy_fetches(), 1u);
}

TEST_F(TransportTest, FailuresWithoutAnAnswerBackOffAndKeepAKnownPolicy) {
  test::HangUpListener silent;
  const std::string origin = "https://0.0.0.0:" + std::to_string(silent.port());
  auto transport = make();

  // No policy known: each failure is reported.
  auto first = run(*transport, transport->prepare_configure(origin, kToken));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), code::kConfigUnavailable);
  // The wait doubles from 5 s and is capped: after 40 s it would be 80 s, but stays at 60 s.
  const auto expected_delays = {5s, 10s, 20s, 40s, 60s, 60s};
  auto delays = expected_delays.begin();
  ASSERT_EQ(transport->retry_at(), clock_.steady() + *delays);
  for (++delays; delays != expected_delays.end(); ++delays) {
    const int before = silent.accepted();
    // Stops 1 ms before the retry is due. In the first round that is 4999 ms after the failure:
    // the call must fail without a connection, and the same call 1 ms later must connect.
    clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(
        *transport->retry_at() - clock_.steady() - 1ms));
    auto waiting = run(*transport, transport->prepare_configure(origin, kToken));
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error(), code::kConfigUnavailable);
    EXPECT_EQ(silent.accepted(), before) << "no fetch during the back-off";
    clock_.advance(1ms);
    auto retried = run(*transport, transport->prepare_configure(origin, kToken));
    ASSERT_FALSE(retried);
    // Only a rise is checked, so the test does not depend on how many connections one fetch opens.
    EXPECT_GT(silent.accepted(), before);
    EXPECT_EQ(transport->retry_at(), clock_.steady() + *delays);
  }
}

TEST_F(TransportTest, AKnownPolicyOutlivesAnUnreachablePanel) {
  test::HangUpListener silent;
  const std::string origin = "https://0.0.0.0:" + std::to_string(silent.port());
  const auto deployment = validate_origin(origin);
  const Policy known{.enabled = false, .node_input = std::nullopt, .revision = 11};
  // Written straight to disk, because the listener can never deliver a policy. The transport picks
  // it up when it binds to the same origin and token.
  ASSERT_TRUE(cache::save(data_dir(), *deployment, kToken, known, clock_.wall()));
  auto transport = make();
  for (int i = 0; i < 3; ++i) {
    auto status = run(*transport, transport->prepare_configure(origin, kToken));
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->cached);
    EXPECT_EQ(status->revision, 11u);
    // Still in back-off: answered from memory.
    auto waiting = run(*transport, transport->prepare_configure(origin, kToken));
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->cached);
    // 60 s is the longest back-off, so the next round is sure to try the panel again instead of
    // answering from the wait.
    clock_.advance(60s);
  }
  EXPECT_TRUE(std::filesystem::exists(data_dir() / cache::kFileName));
}

TEST_F(TransportTest, TheCacheIsAdoptedForItsDeploymentForADay) {
  const auto deployment = validate_origin(panel());
  const Policy known{.enabled = false, .node_input = std::nullopt, .revision = 5};
  // A day has 86400 s, so this entry has one second left.
  ASSERT_TRUE(cache::save(data_dir(), *deployment, kToken, known, clock_.wall() - 86399s));
  auto transport = make();
  // The switch is off: binding alone shows the cached policy.
  auto status = configure(*transport, false);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->revision, 5u);
  clock_.advance(1s);
  // Its age is now exactly 86400 s, which already counts as expired. `status()` notices this by
  // itself, with no new configure in between.
  EXPECT_EQ(transport->status().revision, std::nullopt) << "expired after its day";

  // A file a second too old is not adopted at all.
  ASSERT_TRUE(cache::save(data_dir(), *deployment, kToken, known, clock_.wall() - 86401s));
  auto late = make();
  auto late_status = configure(*late, false);
  ASSERT_TRUE(late_status);
  EXPECT_EQ(late_status->revision, std::nullopt);

  // Another map token is another deployment.
  ASSERT_TRUE(cache::save(data_dir(), *deployment, kToken, known, clock_.wall()));
  auto other = make();
  ASSERT_TRUE(run(*other, other->prepare_for_fetch(panel(), std::string(64, 'f'))));
  EXPECT_EQ(other->status().revision, std::nullopt);
}

// Binding to another origin drops the policy in memory, so one panel's settings cannot be applied
// to another.
TEST_F(TransportTest, ANewDeploymentForgetsTheOldOne) {
  server_->route(kPolicyPath, Response::text(kDisabledPolicy));
  auto transport = make();
  ASSERT_TRUE(configure(*transport, true));
  EXPECT_EQ(transport->status().revision, 2u);
  ASSERT_TRUE(transport->bind_deployment(local_panel(), kToken));
  EXPECT_EQ(transport->status().revision, std::nullopt);
  EXPECT_TRUE(transport->status().bypassed);
  EXPECT_EQ(transport->require_deployment(panel(), kToken).error(), code::kConfigUnavailable);
  EXPECT_TRUE(transport->require_deployment(local_panel(), kToken));
  // A trailing slash does not make another origin, but a different token does make another
  // deployment.
  EXPECT_TRUE(transport->require_deployment(local_panel() + "/", kToken));
  EXPECT_EQ(transport->require_deployment(local_panel(), "other").error(),
            code::kConfigUnavailable);
  // An origin that is not acceptable is reported as such, not as a mismatch with the bound one.
  // Plain http and an origin with a query both fall under this.
  EXPECT_EQ(transport->require_deployment("http://panel.example", kToken).error(),
            code::kOriginInvalid);
  EXPECT_EQ(transport->bind_deployment("https://panel.example?x", kToken).error(),
            code::kOriginInvalid);
}

TEST_F(TransportTest, CallersShareOnePendingFetch) {
  Response slow = Response::text(kDisabledPolicy);
  slow.header_delay = 300ms;
  server_->route(kPolicyPath, slow);
  auto transport = make();
  // Both steps are prepared before either runs, so the second finds the first one's fetch pending
  // and joins it.
  auto first = transport->prepare_configure(panel(), kToken);
  auto second = transport->prepare_configure(panel(), kToken);
  ASSERT_TRUE(first && second);
  const auto& a = std::get<PreparedConfigure>(*first);
  const auto& b = std::get<PreparedConfigure>(*second);
  EXPECT_EQ(a.refresh(), b.refresh());

  std::thread other([&] { b.execute(); });
  a.execute();
  other.join();
  EXPECT_EQ(policy_fetches(), 1u);
  auto applied = transport->apply_configure(a);
  // The first apply has already taken the result in. The second must still succeed with the same
  // policy and not be treated as stale.
  auto joined = transport->apply_configure(b);
  ASSERT_TRUE(applied && joined);
  EXPECT_EQ(applied->revision, 2u);
  EXPECT_EQ(joined->revision, 2u);
}

TEST_F(TransportTest, ConcurrentConfigureCallsFetchOnce) {
  Response slow = Response::text(kDisabledPolicy);
  slow.header_delay = 200ms;
  server_->route(kPolicyPath, slow);
  auto transport = make();
  std::mutex lock;
  // The lock covers preparing and applying but not the fetch. Held throughout, it would let the
  // callers in one by one, and no two would ever wait on the same fetch.
  auto configure_locked = [&]() -> std::expected<Status, std::string> {
    std::unique_lock guard(lock);
    auto step = transport->prepare_configure(panel(), kToken);
    if (!step) return std::unexpected(step.error());
    if (auto* status = std::get_if<Status>(&*step)) return *status;
    auto prepared = std::get<PreparedConfigure>(*step);
    guard.unlock();
    prepared.execute();
    guard.lock();
    return transport->apply_configure(prepared);
  };
  std::vector<std::expected<Status, std::string>> results(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that no longer grows, so the results need no
  // lock; they are read after the joins.
  for (auto& result : results) threads.emplace_back([&] { result = configure_locked(); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->revision, 2u);
  }
  EXPECT_EQ(policy_fetches(), 1u);
}

TEST_F(TransportTest, AResetMakesAFetchInFlightStale) {
  server_->route(kPolicyPath, Response::text(kDisabledPolicy));
  auto transport = make();
  auto step = transport->prepare_configure(panel(), kToken);
  ASSERT_TRUE(step);
  const auto prepared = std::get<PreparedConfigure>(*step);
  // Falls between preparing and fetching. The fetch itself gets a valid policy, yet applying it
  // must fail, so that an answer asked for before a reset cannot bring its policy in afterwards.
  transport->force_refresh();
  prepared.execute();
  auto applied = transport->apply_configure(prepared);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), code::kConfigUnavailable);
  EXPECT_EQ(transport->status().revision, std::nullopt);
}

TEST_F(TransportTest, RequestRoutesFollowTheSwitchAndPolicy) {
  auto transport = make();
  EXPECT_EQ(transport->prepare_request("/x").error(), code::kNotInitialized);

  ASSERT_TRUE(transport->bind_deployment(panel(), kToken));
  // With the switch off, a bound deployment is enough for a direct route, even though no policy is
  // known.
  auto direct_route = transport->prepare_request("/x");
  ASSERT_TRUE(direct_route);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const HttpsClient>>(direct_route->route()));
  EXPECT_EQ(transport->prepare_request("").error(), code::kOriginInvalid);

  enable(*transport);
  // With the switch on, an unknown policy must stop the request: going direct could bypass a proxy
  // that the panel demands.
  EXPECT_EQ(transport->prepare_request("/x").error(), code::kConfigUnavailable)
      << "the panel's wish is unknown";

  server_->route(kPolicyPath, Response::text(kDisabledPolicy));
  ASSERT_TRUE(configure(*transport, true));
  auto disabled = transport->prepare_request("/x");
  ASSERT_TRUE(disabled);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const HttpsClient>>(disabled->route()));

  server_->route(kPolicyPath, Response::text(kProxyPolicy));
  ASSERT_TRUE(configure(*transport, true));
  auto proxied = transport->prepare_request("/x");
  ASSERT_TRUE(proxied);
  // Preparing only picks the worker route and does not launch the helper, so it succeeds although
  // the helper path does not exist.
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<WorkerSession>>(proxied->route()));

  // The same policy for a local panel: requests go directly.
  ASSERT_TRUE(configure(*transport, false, local_panel()));
  auto local = transport->prepare_request("/x");
  ASSERT_TRUE(local);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const HttpsClient>>(local->route()));
}

TEST_F(TransportTest, DirectRequestsReachThePanel) {
  server_->route("/user/info", Response::text("{\"ok\":1}"));
  auto transport = make();
  // The slash at the end of the origin must not double the one that starts the path; the target
  // checked below also keeps its query.
  ASSERT_TRUE(transport->bind_deployment(panel() + "/", kToken));
  auto request = transport->prepare_request("/user/info?x=1");
  ASSERT_TRUE(request);
  auto answer = request->send("GET", {{"X-Custom", "1"}}, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "{\"ok\":1}");
  EXPECT_EQ(server_->requests().back().target, "/user/info?x=1");
}

TEST_F(TransportTest, HealthTestPreconditions) {
  auto transport = make();
  // The checks come in order: a bound deployment, a panel that is not local, then an enabled
  // policy.
  EXPECT_EQ(transport->prepare_test().error(), code::kNotInitialized);
  ASSERT_TRUE(transport->bind_deployment("https://localhost:1", kToken));
  EXPECT_EQ(transport->prepare_test().error(), code::kLocalOrigin);

  server_->route(kPolicyPath, Response::text(kDisabledPolicy));
  ASSERT_TRUE(configure(*transport, true));
  EXPECT_EQ(transport->prepare_test().error(), code::kNotConfigured);

  // The switch is off, yet a configured and enabled policy allows a test.
  server_->route(kPolicyPath, Response::text(kProxyPolicy));
  ASSERT_TRUE(configure(*transport, true));
  auto test = transport->prepare_test();
  ASSERT_TRUE(test) << test.error();
  EXPECT_EQ((*test)->url().serialize(), panel() + "/health");
  EXPECT_EQ(transport->prepare_test().error(), code::kTestBusy);
  EXPECT_EQ(transport->worker_session(), nullptr) << "a test's own session is not kept";
  // Resets the pointer inside the `expected`, which destroys the test. Until then it holds the
  // single test slot, hence `kTestBusy` above.
  test->reset();
  EXPECT_TRUE(transport->prepare_test());
}

TEST_F(TransportTest, AnUnconvertibleNodeIsAnInvalidConfiguration) {
  server_->route(kPolicyPath, Response::text(kProxyPolicy));
  auto transport = std::make_unique<ApiTransport>(
      "/nonexistent/helper", data_dir(),
      TransportOptions{clock_.clock(), [](std::string_view) -> std::expected<std::string, std::string> {
                         return std::unexpected("Invalid proxy link");
                       }});
  // Fetching succeeds because the node is not converted at this point. The failure appears once a
  // worker configuration is needed, as the fixed code and not the converter's own text.
  ASSERT_TRUE(configure(*transport, true));
  EXPECT_EQ(transport->worker_launch().error(), code::kConfigInvalid);
  EXPECT_EQ(transport->prepare_test().error(), code::kConfigInvalid);
  enable(*transport);
  EXPECT_EQ(transport->prepare_request("/x").error(), code::kConfigInvalid);
}

}  // namespace
}  // namespace orvalo::api_transport

namespace orvalo::api_transport {
namespace {

TEST_F(TransportTest, TheWorkerGetsTheShareLinkAsAOneNodeConfiguration) {
  // Built without options, so the default node converter is at work here instead of
  // `pass_through`.
  auto transport = std::make_unique<ApiTransport>("/nonexistent/helper", data_dir());
  server_->route(kPolicyPath, Response::text(kProxyPolicy));
  ASSERT_TRUE(configure(*transport, true));
  auto launch = transport->worker_launch();
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->helper, "/nonexistent/helper");
  EXPECT_NE(launch->configuration.find("Internal API"), std::string::npos);
  EXPECT_NE(launch->configuration.find("MATCH,Internal"), std::string::npos);

  server_->route(kPolicyPath,
                 Response::text(R"({"enabled":true,"node_input":"ftp://x:1","revision":5})"));
  // The policy check does not look at the kind of link, so an ftp node is adopted and refused only
  // on conversion.
  ASSERT_TRUE(configure(*transport, true));
  EXPECT_EQ(transport->worker_launch().error(), code::kConfigInvalid);
}

}  // namespace
}  // namespace orvalo::api_transport
