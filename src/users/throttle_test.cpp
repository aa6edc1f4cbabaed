#include "users/throttle.hpp"

#include <gtest/gtest.h>

namespace tw::users {
namespace {

using namespace std::chrono;

struct FakeClock {
  Time now = sys_days{2025y / January / 1};
  LoginThrottle::Clock fn() {
    return [this] { return now; };
  }
};

TEST(LoginThrottle, FiveFreeFailuresThenDoublingWaitsUpToFiveMinutes) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  for (int i = 0; i < 5; ++i) t.Failure("Alice");
  EXPECT_EQ(t.Wait("alice"), nanoseconds(0));
  const int64_t expected[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
  for (int64_t want : expected) {
    t.Failure(" ALICE ");  // same key: trimmed and lower-cased
    EXPECT_EQ(t.Wait("alice"), seconds(want));
    clock.now += seconds(want);
  }
  t.Success("alice");
  EXPECT_EQ(t.Wait("alice"), nanoseconds(0));
}

TEST(LoginThrottle, AQuietHourStartsAgainAndOldRecordsArePruned) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  for (int i = 0; i < 5; ++i) t.Failure("bob");
  clock.now += hours(1) + seconds(1);
  t.Failure("bob");  // a new record: the first failure of a fresh count
  EXPECT_EQ(t.Wait("bob"), nanoseconds(0));

  for (size_t i = 0; i < LoginThrottle::kPruneAbove; ++i) t.Failure("user" + std::to_string(i));
  clock.now += hours(2);
  t.Failure("newcomer");
  EXPECT_EQ(t.SizeForTesting(), 1u);
}

}  // namespace
}  // namespace tw::users
