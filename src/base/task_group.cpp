/*
 * Runs each task on its own jthread and records it in a list together with a shared finished flag.
 * Go and Running join and drop finished tasks under the mutex. Close takes the whole list out
 * under the mutex and then stops and joins the tasks without holding it.
 */
#include "base/task_group.hpp"

#include <atomic>

namespace tw {

bool TaskGroup::Go(std::function<void(std::stop_token)> fn) {
  MutexLock lock(mu_);
  if (closing_) return false;
  // Reaping on every Go keeps the list from growing with threads that have already returned.
  reapLocked();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::jthread([fn = std::move(fn), finished](std::stop_token st) {
                          fn(st);
                          // The flag is set only after fn returns, so a later join in reapLocked
                          // waits at most for the thread to exit.
                          finished->store(true);
                        }),
                        finished});
  return true;
}

void TaskGroup::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::Close() {
  std::list<Task> running;
  {
    MutexLock lock(mu_);
    closing_ = true;
    // After the swap tasks_ is empty, so a second Close or the destructor finds nothing left to
    // join.
    running.swap(tasks_);
  }
  for (auto& t : running) t.thread.request_stop();
  for (auto& t : running) {
    if (t.thread.joinable()) t.thread.join();
  }
}

size_t TaskGroup::Running() {
  MutexLock lock(mu_);
  reapLocked();
  return tasks_.size();
}

}  // namespace tw
