// Owned background threads. Go() starts a task unless the group is closing; Close()
// refuses new tasks, asks the running ones to stop and waits for them. Thread-safe.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tw {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Close(); }

  // Starts fn on its own thread; false (and fn not run) once Close() has begun.
  bool Go(std::function<void(std::stop_token)> fn);

  // Requests stop of every task and joins them. Idempotent.
  void Close();

  size_t Running();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void reapLocked();

  std::mutex mu_;
  bool closing_ = false;   // guarded by mu_
  std::list<Task> tasks_;  // guarded by mu_
};

}  // namespace tw
