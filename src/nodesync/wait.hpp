// Blocking waits that end early when a Context is cancelled or reaches its deadline.
// The mutex and condition variable live in a shared object so that a cancellation
// callback never outlives what it signals.
#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "base/context.hpp"
#include "base/mutex.hpp"

namespace tw::nodesync {

struct Waitable {
  Mutex mu;
  CondVar cv;
};

// Blocks until `ready()` (evaluated with w->mu held) is true or `ctx` is done; in the
// latter case the context's error is returned. `until`, when set, also ends the wait,
// with success: callers re-check `ready()` themselves.
template <class Ready>
Result<> Await(const Context& ctx, const std::shared_ptr<Waitable>& w, Ready&& ready,
               std::optional<Context::Clock::time_point> until = std::nullopt) {
  uint64_t id = ctx.OnCancel([w] {
    MutexLock lock(w->mu);
    w->cv.SignalAll();
  });
  Result<> result = Ok();
  {
    MutexLock lock(w->mu);
    std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
    if (until && (!deadline || *until < *deadline)) deadline = until;
    while (!ready()) {
      if (ctx.Done()) {
        result = Unexpected(ctx.Err().error());
        break;
      }
      if (until && Context::Clock::now() >= *until) break;
      if (deadline) {
        (void)w->cv.WaitUntil(w->mu, *deadline);  // the loop re-checks what woke it
      } else {
        w->cv.Wait(w->mu);
      }
    }
  }
  ctx.RemoveOnCancel(id);
  return result;
}

// A bounded queue whose producers never wait (a full queue drops the item) and whose
// consumer waits under a Context. Hold it by shared_ptr.
template <class T>
class Mailbox {
 public:
  explicit Mailbox(size_t capacity) : capacity_(capacity) {}

  // False when full.
  bool Offer(T item) {
    {
      MutexLock lock(w_->mu);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    w_->cv.SignalAll();
    return true;
  }

  // Refuses further offers and wakes the consumer.
  void Close() {
    {
      MutexLock lock(w_->mu);
      closed_ = true;
    }
    w_->cv.SignalAll();
  }

  // The next item; nullopt when `until` passes first or the mailbox is closed and empty;
  // the context's error when it ends.
  Result<std::optional<T>> Take(const Context& ctx, std::optional<Context::Clock::time_point> until = std::nullopt) {
    TW_TRY(Await(
        ctx, w_,
        [&] {
          w_->mu.AssertHeld();
          return !items_.empty() || closed_;
        },
        until));
    MutexLock lock(w_->mu);
    if (items_.empty()) return std::optional<T>();
    T item = std::move(items_.front());
    items_.pop_front();
    return std::optional<T>(std::move(item));
  }

 private:
  const size_t capacity_;
  const std::shared_ptr<Waitable> w_ = std::make_shared<Waitable>();
  std::deque<T> items_ GUARDED_BY(w_->mu);
  bool closed_ GUARDED_BY(w_->mu) = false;
};

}  // namespace tw::nodesync
