// ThreadPool: the shell's two pools of worker threads.
//
// The asynchronous worker pool is a small fixed pool (command entries that
// must not block run here); the blocking pool grows a thread per waiting
// task up to a cap and lets idle threads go after a while (command bodies
// that take controller locks and wait for the network or helper processes
// run here). Tasks are run in submission order by whichever thread is free.
//
// A task that throws is caught at the pool's edge (the pool keeps running);
// tasks still queued when the pool is shut down are destroyed without running,
// so a task that must always answer should answer from its destructor too
// (see OnceReply in the commands).
//
// Threads: `submit` from any thread; `shutdown` (also run by the destructor)
// from a thread that is not one of the pool's own. Shutdown waits for the
// running tasks to finish; it has no time limit of its own, as every task
// runs bounded operations.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalo::shell {

class ThreadPool {
 public:
  struct Options {
    std::size_t min_threads = 0;      // kept even when idle
    std::size_t max_threads = 1;      // never more at once
    std::chrono::milliseconds idle{std::chrono::seconds(10)};  // extra threads leave after this
  };

  // A fixed pool of `threads` threads.
  static Options fixed(std::size_t threads) { return {threads, threads, std::chrono::milliseconds::max()}; }
  // A pool that grows with demand up to `max_threads`.
  static Options growable(std::size_t max_threads) { return {0, max_threads, std::chrono::seconds(10)}; }

  explicit ThreadPool(Options options);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Queues `task`. After shutdown the task is destroyed at once without
  // running; the result says whether it was queued.
  bool submit(std::function<void()> task);

  // Stops taking tasks, drops queued ones, and waits for running ones.
  void shutdown();

  // Threads alive now (for tests).
  std::size_t thread_count() const;

 private:
  void worker_loop();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // threads that left; joined on the next submit
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool stopping_ = false;
};

}  // namespace orvalo::shell
