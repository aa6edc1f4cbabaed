/*
 * Each Context handle points at a shared State holding a deadline fixed at creation, plus a
 * cancelled flag, weak links to child states and registered callbacks, all guarded by one mutex.
 * WithDeadline links each new child into its parent's list, or cancels the child at once if the
 * parent already is. State::cancel then runs down that tree: it sets the flag once, wakes waiters,
 * runs the callbacks and recurses into every child still alive. Done, Err, WaitFor and Wait take
 * the lock only to read the flag; they read the deadline without it.
 */
#include "base/context.hpp"

#include <map>
#include <vector>

#include "base/mutex.hpp"

namespace tw {

struct Context::State {
  // Set while the context is made, then constant.
  std::optional<Clock::time_point> deadline;

  Mutex mu;
  CondVar cv;
  bool cancelled GUARDED_BY(mu) = false;
  // Weak links let a dropped child's state be freed; expired entries are pruned each time
  // WithDeadline adds a child.
  std::vector<std::weak_ptr<State>> children GUARDED_BY(mu);
  std::map<uint64_t, std::function<void()>> callbacks GUARDED_BY(mu);
  // Ids start at 1, so the 0 that OnCancel returns for an already-cancelled context never names a
  // stored callback.
  uint64_t nextCallback GUARDED_BY(mu) = 1;

  void cancel() {
    std::vector<std::weak_ptr<State>> kids;
    std::map<uint64_t, std::function<void()>> fns;
    {
      MutexLock lock(mu);
      // A second cancel returns here, so each callback runs at most once.
      if (cancelled) return;
      cancelled = true;
      // Children and callbacks are moved out under the lock and run after it is released, so none
      // of them runs while this state's mu is held.
      kids.swap(children);
      fns.swap(callbacks);
    }
    cv.SignalAll();
    for (auto& [id, fn] : fns) fn();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->cancel();
    }
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

std::pair<Context, std::function<void()>> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto child = std::make_shared<State>();
  child->deadline = deadline;
  // The child keeps the earlier deadline: a 1h request under a parent due in 20ms ends at the
  // parent's 20ms.
  if (parent.state_->deadline && *parent.state_->deadline < deadline) {
    child->deadline = parent.state_->deadline;
  }
  bool parentCancelled;
  {
    MutexLock lock(parent.state_->mu);
    parentCancelled = parent.state_->cancelled;
    if (!parentCancelled) {
      auto& kids = parent.state_->children;
      std::erase_if(kids, [](const std::weak_ptr<State>& w) { return w.expired(); });
      kids.push_back(child);
    }
  }
  // The child was never linked into the parent's list, so it is cancelled here directly, outside
  // the parent's lock.
  if (parentCancelled) child->cancel();
  std::weak_ptr<State> weak = child;
  // The cancel function holds only a weak pointer, so it keeps no state alive and does nothing
  // once every handle is gone.
  return {Context(child), [weak] {
            if (auto s = weak.lock()) s->cancel();
          }};
}

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  // The max time point is a placeholder; a parent deadline replaces it through WithDeadline's
  // earlier-of rule.
  auto [ctx, cancel] = WithDeadline(parent, Clock::time_point::max());
  // Without a parent deadline the placeholder is dropped, so the child reports no deadline.
  if (!parent.state_->deadline) ctx.state_->deadline.reset();
  return {ctx, cancel};
}

std::pair<Context, std::function<void()>> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

bool Context::Done() const {
  {
    MutexLock lock(state_->mu);
    if (state_->cancelled) return true;
  }
  return state_->deadline && Clock::now() >= *state_->deadline;
}

Result<> Context::Err() const {
  {
    MutexLock lock(state_->mu);
    if (state_->cancelled) return Unexpected(ErrCanceled);
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) return Unexpected(ErrDeadlineExceeded);
  return Ok();
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::WaitFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  // The wait is cut short at the context's own deadline.
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    State& s = *state_;
    MutexLock lock(s.mu);
    // The flag is re-checked after every wakeup; the loop ends once cancelled or when WaitUntil
    // returns false.
    while (!s.cancelled && s.cv.WaitUntil(s.mu, until)) {
    }
  }
  // Done is read again after the lock is released, so a passed deadline also counts.
  return Done();
}

void Context::Wait() const {
  State& s = *state_;
  MutexLock lock(s.mu);
  if (s.deadline) {
    while (!s.cancelled && s.cv.WaitUntil(s.mu, *s.deadline)) {
    }
  } else {
    while (!s.cancelled) s.cv.Wait(s.mu);
  }
}

uint64_t Context::OnCancel(std::function<void()> fn) const {
  {
    MutexLock lock(state_->mu);
    if (!state_->cancelled) {
      uint64_t id = state_->nextCallback++;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  // An already-cancelled context runs fn right away, outside the lock, and returns 0.
  fn();
  return 0;
}

void Context::RemoveOnCancel(uint64_t id) const {
  MutexLock lock(state_->mu);
  // An unknown id, or any id after cancel emptied the map, erases nothing.
  state_->callbacks.erase(id);
}

}  // namespace tw
