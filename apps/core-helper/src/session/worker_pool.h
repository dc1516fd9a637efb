// The data plane's worker threads: a few io_contexts, one thread each, that
// serve proxied connections (each connection lives on one of them from
// accept to close), so that many clients and a busy machine do not queue
// behind one thread. The pool lives as long as the process: the helper ends
// with _Exit, so the threads are never joined.
#pragma once

#include <asio.hpp>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace orvalo::helper {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      auto context = std::make_unique<asio::io_context>(1);
      guards_.emplace_back(asio::make_work_guard(*context));
      threads_.emplace_back([raw = context.get()] { raw->run(); });
      contexts_.push_back(std::move(context));
    }
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() {
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) thread.join();
  }

  std::vector<asio::any_io_executor> executors() const {
    std::vector<asio::any_io_executor> out;
    for (const auto& context : contexts_) out.push_back(context->get_executor());
    return out;
  }

  // Threads for this machine: up to eight, never more than it has cores;
  // ORVALO_HELPER_WORKERS (1 to 64) overrides it for measurements.
  static unsigned default_threads() {
    if (const char* value = std::getenv("ORVALO_HELPER_WORKERS"); value != nullptr) {
      long wanted = std::strtol(value, nullptr, 10);
      if (wanted >= 1 && wanted <= 64) {
        return static_cast<unsigned>(wanted);
      }
    }
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : (cores > 8 ? 8 : cores);
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

}  // namespace orvalo::helper
