/*
 * Drives the registry through its public calls on one thread: each case starts tests under short
 * identifiers, cancels or finishes them, and reads the outcome from the returned handles and from
 * the two inspection calls. Handles are shared pointers, so a case can still look at one after the
 * registry has replaced or finished its test. Every case builds its own registry, so no remembered
 * identifier carries over.
 */
#include "shell/probe_jobs/probe_jobs.h"

#include <gtest/gtest.h>

namespace orvalo::shell {
namespace {

TEST(ProbeJobsTest, NewerTestReplacesOlderOne) {
  ProbeJobs jobs;
  auto a = jobs.start("a").value();
  auto b = jobs.start("b").value();
  EXPECT_TRUE(a->is_cancelled());
  EXPECT_FALSE(b->is_cancelled());
  jobs.finish("a");  // the replaced test's finish leaves the newer one alone
  EXPECT_EQ(jobs.active_id(), "b");
  jobs.finish("b");
  EXPECT_EQ(jobs.active_id(), std::nullopt);
}

TEST(ProbeJobsTest, SameIdentifierTwiceIsADuplicate) {
  ProbeJobs jobs;
  auto a = jobs.start("a").value();
  EXPECT_EQ(jobs.start("a").error(), "Duplicate probe request");
  EXPECT_FALSE(a->is_cancelled());
  EXPECT_EQ(jobs.active_id(), "a");
}

TEST(ProbeJobsTest, CancelBeforeStartHandsOutACancelledHandle) {
  ProbeJobs jobs;
  auto running = jobs.start("r").value();
  jobs.cancel("x");
  auto x = jobs.start("x").value();
  EXPECT_TRUE(x->is_cancelled());
  EXPECT_EQ(jobs.active_id(), "r");  // the test that ran before keeps running
  EXPECT_FALSE(running->is_cancelled());
  EXPECT_EQ(jobs.cancelled_ids(), std::deque<std::string>{"x"});
}

TEST(ProbeJobsTest, CancelOfTheActiveTestKeepsItActiveUntilFinish) {
  ProbeJobs jobs;
  auto a = jobs.start("a").value();
  jobs.cancel("a");
  EXPECT_TRUE(a->is_cancelled());
  EXPECT_EQ(jobs.active_id(), "a");
  EXPECT_EQ(jobs.start("a").error(), "Duplicate probe request");
  jobs.finish("a");
  // Still remembered: a later test under "a" is cancelled at once.
  EXPECT_TRUE(jobs.start("a").value()->is_cancelled());
}

TEST(ProbeJobsTest, CancelledIdentifiersAreUniqueAndBounded) {
  ProbeJobs jobs;
  jobs.cancel("same");
  jobs.cancel("same");
  EXPECT_EQ(jobs.cancelled_ids().size(), 1u);

  ProbeJobs many;
  // Identifiers 0 to 128 are 129 entries, one more than kMaxCancelledIds, so exactly the oldest,
  // "id-0", drops out.
  for (int i = 0; i < 129; ++i) many.cancel("id-" + std::to_string(i));
  const auto ids = many.cancelled_ids();
  EXPECT_EQ(ids.size(), 128u);
  EXPECT_EQ(ids.front(), "id-1");
  EXPECT_EQ(ids.back(), "id-128");
  // The forgotten "id-0" starts normally and becomes active; "id-1" is still remembered, so its
  // handle comes back cancelled.
  EXPECT_FALSE(many.start("id-0").value()->is_cancelled());
  EXPECT_TRUE(many.start("id-1").value()->is_cancelled());
}

TEST(ProbeJobsTest, CancelAllStopsTheActiveTestWithoutRememberingIt) {
  ProbeJobs jobs;
  jobs.cancel_all();  // nothing active: nothing happens
  EXPECT_TRUE(jobs.cancelled_ids().empty());
  auto a = jobs.start("a").value();
  jobs.cancel_all();
  EXPECT_TRUE(a->is_cancelled());
  EXPECT_EQ(jobs.active_id(), "a");
  EXPECT_TRUE(jobs.cancelled_ids().empty());
  // Without this finish the next start would answer "Duplicate probe request", since cancel_all
  // leaves "a" active.
  jobs.finish("a");
  EXPECT_FALSE(jobs.start("a").value()->is_cancelled());
}

TEST(ProbeJobsTest, PoisonedRegistryRefusesStartAndIgnoresTheRest) {
  ProbeJobs jobs;
  auto a = jobs.start("a").value();
  jobs.poison_for_test();
  // A new identifier is used so that the error can only come from the poisoning, not from the
  // duplicate check.
  EXPECT_EQ(jobs.start("b").error(), "Probe state unavailable");
  jobs.cancel("a");
  jobs.cancel_all();
  jobs.finish("a");
  EXPECT_FALSE(a->is_cancelled());
}

}  // namespace
}  // namespace orvalo::shell
