// Guarded<T>: one object behind one mutex that can be poisoned.
//
// The shell's shared controllers (the Runtime, the probe registry, ...) live
// in a Guarded. When code holding the lock leaves it by an exception, the
// object may be half-changed, so the mutex is marked poisoned: from then on
// `lock` and `try_lock` refuse, and callers report their "... unavailable"
// message instead of touching broken state. Poisoning is never undone.
//
// Threads: any. `lock` blocks until the mutex is free (no time limit: holders
// run bounded operations); `try_lock` never blocks.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace orvalo::shell {

template <typename T>
class Guarded {
 public:
  // Access to the object while the lock is held. Leaving the scope by an
  // exception poisons the mutex.
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poison();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The lock, or nullopt when the mutex is poisoned.
  std::optional<Lock> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned()) return std::nullopt;
    return Lock(this, std::move(held));
  }

  // The lock when it is free and not poisoned; nullopt otherwise.
  std::optional<Lock> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock() || poisoned()) return std::nullopt;
    return Lock(this, std::move(held));
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Marks the mutex poisoned, for holders that catch an unexpected failure
  // themselves instead of letting it leave the Lock's scope.
  void poison() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace orvalo::shell
