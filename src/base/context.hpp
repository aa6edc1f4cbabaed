// Cancellation and deadlines for long operations. A Context is a cheap handle to shared
// state; cancelling a parent cancels every child made from it. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"

namespace tw {

inline const Sentinel ErrCanceled{"context canceled"};
inline const Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Context Background();

  // A child that is cancelled by its CancelFunc or by its parent.
  static std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  // A child that is also done at the deadline (the earlier of its own and its parent's).
  static std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, Clock::duration timeout);

  // Cancelled, or past the deadline.
  bool Done() const;
  // Why it is done (ErrCanceled or ErrDeadlineExceeded); success while not done.
  Result<> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until done, or at most `d`; returns Done().
  bool WaitFor(Clock::duration d) const;
  void Wait() const;

  // Runs `fn` once when the context is cancelled (at once if it already is). Deadlines
  // alone do not trigger it. Returns an id for RemoveOnCancel.
  uint64_t OnCancel(std::function<void()> fn) const;
  void RemoveOnCancel(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tw
