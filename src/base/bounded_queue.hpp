// A fixed-capacity queue: producers offer without blocking (a full queue refuses),
// consumers wait. Close() wakes every waiter; Pop then drains what is left. Thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "base/mutex.hpp"

namespace tw {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // False when full or closed; never blocks.
  bool TryPush(T value) {
    {
      MutexLock lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    cv_.Signal();
    return true;
  }

  // Waits for an item; nullopt once closed and empty.
  std::optional<T> Pop() {
    MutexLock lock(mu_);
    while (!closed_ && items_.empty()) cv_.Wait(mu_);
    return takeLocked();
  }

  std::optional<T> TryPop() {
    MutexLock lock(mu_);
    return takeLocked();
  }

  void Close() {
    {
      MutexLock lock(mu_);
      closed_ = true;
    }
    cv_.SignalAll();
  }

  bool Closed() const {
    MutexLock lock(mu_);
    return closed_;
  }

  size_t Size() const {
    MutexLock lock(mu_);
    return items_.size();
  }

 private:
  std::optional<T> takeLocked() REQUIRES(mu_) {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  // Constant after construction
  const size_t capacity_;

  mutable Mutex mu_;
  CondVar cv_;
  std::deque<T> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace tw
