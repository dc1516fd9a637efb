#include <atomic>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "shell/concurrency/guarded.h"
#include "shell/concurrency/thread_pool.h"

namespace orvalo::shell {
namespace {

TEST(GuardedTest, AnExceptionUnderTheLockPoisonsForEveryLaterLocker) {
  Guarded<int> value(1);
  {
    auto lock = value.lock();
    ASSERT_TRUE(lock);
    **lock = 2;
  }
  EXPECT_FALSE(value.poisoned());
  try {
    auto lock = value.lock();
    **lock = 3;
    throw std::runtime_error("broken invariant");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  EXPECT_FALSE(value.lock());
  EXPECT_FALSE(value.try_lock());
}

TEST(GuardedTest, TryLockSkipsWhileHeld) {
  Guarded<int> value(0);
  auto held = value.lock();
  std::async(std::launch::async, [&] { EXPECT_FALSE(value.try_lock()); }).get();
  held.reset();
  EXPECT_TRUE(value.try_lock());
}

TEST(GuardedTest, ExceptionCaughtInsideTheScopeDoesNotPoison) {
  Guarded<int> value(0);
  {
    auto lock = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(value.poisoned());
}

TEST(ThreadPoolTest, GrowsForBlockedTasksAndSurvivesThrowingOnes) {
  ThreadPool pool(ThreadPool::growable(8));
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    pool.submit([&, gate] {
      ++started;
      gate.wait();
    });
  }
  // Four tasks blocked at once need four threads.
  while (started.load() < 4) std::this_thread::yield();
  EXPECT_EQ(pool.thread_count(), 4u);
  release.set_value();
  pool.submit([] { throw std::runtime_error("task failure"); });
  std::promise<int> after;
  pool.submit([&] { after.set_value(7); });
  EXPECT_EQ(after.get_future().get(), 7);
}

TEST(ThreadPoolTest, FixedPoolNeverExceedsItsSize) {
  ThreadPool pool(ThreadPool::fixed(2));
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 16; ++i) {
    pool.submit([&] {
      const int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
      ++done;
    });
  }
  while (done.load() < 16) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(peak.load(), 2);
  EXPECT_EQ(pool.thread_count(), 2u);
}

// Destroying a queued task is how its owner learns it will never run.
struct Witness {
  std::atomic<int>* destroyed;
  explicit Witness(std::atomic<int>* d) : destroyed(d) {}
  Witness(const Witness& other) : destroyed(other.destroyed) {}
  ~Witness() { ++*destroyed; }
};

TEST(ThreadPoolTest, ShutdownDropsQueuedTasksAndRefusesNewOnes) {
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  {
    ThreadPool pool(ThreadPool::fixed(1));
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> blocking;
    pool.submit([&, gate] {
      blocking.set_value();
      gate.wait();
    });
    blocking.get_future().wait();
    auto witness = std::make_shared<Witness>(&destroyed);
    pool.submit([&ran, witness] { ++ran; });
    witness.reset();
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release.set_value();
    });
    pool.shutdown();
    releaser.join();
    EXPECT_FALSE(pool.submit([&] { ++ran; }));
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
}  // namespace orvalo::shell
