/*
 * Uses gtest to check that cancellation flows down through every descendant but not upward, that a
 * child's deadline is capped by its parent's, and that Wait wakes on a cancel from another thread.
 * It also covers TaskGroup's close and BoundedQueue's push, pop and close.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/bounded_queue.hpp"
#include "base/task_group.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesEveryDescendant) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  // The grandchild's own deadline is an hour away, so its Done and ErrCanceled can only come from
  // the cancel travelling down two levels.
  auto [grandchild, cancelGrand] = Context::WithTimeout(child, 1h);
  int called = 0;
  grandchild.OnCancel([&] { ++called; });
  EXPECT_FALSE(grandchild.Done());
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(Is(grandchild.Err().error(), ErrCanceled));
  EXPECT_EQ(called, 1);
  // Cancel emptied the callback map and set the flag, so this callback runs inline and the count
  // reaches 2.
  grandchild.OnCancel([&] { ++called; });  // already cancelled: runs at once
  EXPECT_EQ(called, 2);
}

TEST(Context, CancellingChildLeavesParent) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
}

TEST(Context, DeadlineIsTheEarlierOfParentAndChild) {
  auto [parent, c1] = Context::WithTimeout(Context::Background(), 20ms);
  // The child asks for 1h but inherits the parent's 20ms, so WaitFor(5s) returns true after about
  // 20ms.
  auto [child, c2] = Context::WithTimeout(parent, 1h);
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_TRUE(Is(child.Err().error(), ErrDeadlineExceeded));
}

TEST(Context, WaiterWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread t([c = cancel] {
    // The sleep makes it likely that Wait is already blocked when the cancel arrives.
    std::this_thread::sleep_for(10ms);
    c();
  });
  ctx.Wait();
  EXPECT_TRUE(ctx.Done());
  t.join();
}

TEST(TaskGroup, CloseStopsAndAwaitsTasksAndRefusesNewOnes) {
  TaskGroup group;
  std::atomic<int> stopped{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.Go([&](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
      ++stopped;
    }));
  }
  group.Close();
  // This needs Close both to request stop and to wait for all three tasks to finish.
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_FALSE(group.Go([](std::stop_token) {}));
}

TEST(BoundedQueue, OfferNeverBlocksAndCloseDrains) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_TRUE(q.TryPush(2));
  EXPECT_FALSE(q.TryPush(3));  // full: refused, not blocked
  EXPECT_EQ(q.TryPop(), 1);
  // One item is left. Close refuses further pushes, but Pop still returns that item and then
  // nullopt.
  q.Close();
  EXPECT_FALSE(q.TryPush(4));
  EXPECT_EQ(q.Pop(), 2);
  EXPECT_EQ(q.Pop(), std::nullopt);
}

}  // namespace
}  // namespace tw
