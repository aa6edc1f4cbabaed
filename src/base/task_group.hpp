// Owned background threads. Go() starts a task unless the group is closing; Close()
// refuses new tasks, asks the running ones to stop and waits for them. Thread-safe.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/mutex.hpp"

namespace tw {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Close(); }

  // Starts fn on its own thread; false (and fn not run) once Close() has begun.
  bool Go(std::function<void(std::stop_token)> fn) EXCLUDES(mu_);

  // Requests stop of every task and joins them. Idempotent.
  void Close() EXCLUDES(mu_);

  size_t Running() EXCLUDES(mu_);

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Joins and drops the tasks that have finished.
  void reapLocked() REQUIRES(mu_);

  Mutex mu_;
  bool closing_ GUARDED_BY(mu_) = false;
  std::list<Task> tasks_ GUARDED_BY(mu_);
};

}  // namespace tw
