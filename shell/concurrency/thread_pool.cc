#include "shell/concurrency/thread_pool.h"

#include <algorithm>

namespace orvalo::shell {

ThreadPool::ThreadPool(Options options) : options_(options) {
  options_.max_threads = std::max<std::size_t>(options_.max_threads, 1);
  options_.min_threads = std::min(options_.min_threads, options_.max_threads);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < options_.min_threads; ++i) {
    ++alive_;
    threads_.emplace_back([this] { worker_loop(); });
  }
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(std::function<void()> task) {
  std::vector<std::thread> leavers;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Threads that left after idling are joined here, outside their own loop.
    for (auto id : finished_) {
      auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        leavers.push_back(std::move(*it));
        threads_.erase(it);
      }
    }
    finished_.clear();
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && alive_ < options_.max_threads) {
      ++alive_;
      threads_.emplace_back([this] { worker_loop(); });
    } else {
      wake_.notify_one();
    }
  }
  for (auto& thread : leavers) thread.join();
  return true;
}

void ThreadPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
    wake_.notify_all();
  }
  dropped.clear();  // destroyed outside the lock: their destructors may submit or reply
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool extra = alive_ > options_.min_threads;
    bool woke = true;
    if (extra && options_.idle != std::chrono::milliseconds::max()) {
      woke = wake_.wait_for(lock, options_.idle, [this] { return stopping_ || !queue_.empty(); });
    } else {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    }
    --idle_;
    if (stopping_ || (!woke && queue_.empty())) break;
    if (queue_.empty()) continue;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The task's owner learns of the failure through its own reply path;
      // the pool itself must survive it.
    }
    task = nullptr;  // destroy captured state before taking the lock again
    lock.lock();
  }
  --alive_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace orvalo::shell
