/*
 * Tests the login throttle against a hand-driven clock: the wait schedule after repeated failures,
 * how names are folded to one key, the restart after an hour of quiet, and the cap on stored
 * records with eviction of the record whose last failure is oldest.
 */
#include "users/throttle.hpp"

#include <gtest/gtest.h>

namespace tw::users {
namespace {

using namespace std::chrono;

// The throttle reads time only through the returned callback, so a test moves time by changing
// `now`. The lambda captures `this`, so the FakeClock must outlive the throttle.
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
  // Worked schedule: the sixth failure waits 1s, each later one doubles it, and 256 doubled to 512
  // is capped at 300.
  const int64_t expected[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
  for (int64_t want : expected) {
    t.Failure(" ALICE ");  // same key: trimmed and lower-cased
    EXPECT_EQ(t.Wait("alice"), seconds(want));
    // Moves the clock past each wait, so the next failure is checked against a wait that has
    // already run out.
    clock.now += seconds(want);
  }
  t.Success("alice");
  EXPECT_EQ(t.Wait("alice"), nanoseconds(0));
}

TEST(LoginThrottle, AQuietHourStartsAgainAndOldRecordsArePruned) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  for (int i = 0; i < 5; ++i) t.Failure("bob");
  // One second more than an hour after the last failure, the old count no longer applies.
  clock.now += hours(1) + seconds(1);
  t.Failure("bob");  // a new record: the first failure of a fresh count
  EXPECT_EQ(t.Wait("bob"), nanoseconds(0));

  // Fills the throttle to its cap with distinct names. Two hours later every record is stale, so
  // the next failure leaves only its own.
  for (size_t i = 0; i < LoginThrottle::kMaxRecords; ++i) t.Failure("user" + std::to_string(i));
  clock.now += hours(2);
  t.Failure("newcomer");
  EXPECT_EQ(t.SizeForTesting(), 1u);
}

TEST(LoginThrottle, NamesDifferingOnlyInCaseShareARecordInAnyScript) {
  const std::pair<const char*, const char*> cases[] = {
      {"ÅSA", "åsa"}, {"ΔΉΜΗΤΡΑ", "δήμητρα"}, {"\u3000ИВАН ", "иван"}, {"ÉLODIE", "élodie"}};
  for (const auto& [failing, asked] : cases) {
    SCOPED_TRACE(asked);
    FakeClock clock;
    LoginThrottle t(clock.fn());
    for (int i = 0; i < 6; ++i) t.Failure(failing);
    // Six failures are one past the five free ones, which gives the first one-second wait.
    EXPECT_EQ(t.Wait(asked), seconds(1));
    EXPECT_EQ(t.SizeForTesting(), 1u);
  }
}

TEST(LoginThrottle, MemoryStaysBoundedWhateverNamesArrive) {
  FakeClock clock;
  LoginThrottle t(clock.fn());
  // A name of a megabyte is kept as a fixed-size key.
  EXPECT_EQ(LoginThrottle::Key(std::string(1 << 20, 'n')).size(), 32u);
  EXPECT_EQ(LoginThrottle::Key(" Bob "), LoginThrottle::Key("bob"));

  for (int i = 0; i < 6; ++i) t.Failure("first");
  // The millisecond gaps make "first" the record with the oldest last failure.
  clock.now += milliseconds(1);
  for (int i = 0; i < 6; ++i) t.Failure("second");
  clock.now += milliseconds(1);
  // Starts at 2 because "first" and "second" already hold two of the records.
  for (size_t i = 2; i < LoginThrottle::kMaxRecords; ++i) t.Failure("user" + std::to_string(i));
  ASSERT_EQ(t.SizeForTesting(), LoginThrottle::kMaxRecords);

  // Full and nothing an hour old: the record whose last failure is oldest makes room.
  t.Failure("newcomer");
  EXPECT_EQ(t.SizeForTesting(), LoginThrottle::kMaxRecords);
  // The eviction removed "first", so its count starts again from zero.
  EXPECT_EQ(t.Wait("first"), nanoseconds(0));
  EXPECT_GT(t.Wait("second"), nanoseconds(0));
  // One failure above plus five here makes six, so "newcomer" now has a wait of its own, still
  // within the cap.
  for (int i = 0; i < 5; ++i) t.Failure("newcomer");
  EXPECT_GT(t.Wait("newcomer"), nanoseconds(0));
  EXPECT_EQ(t.SizeForTesting(), LoginThrottle::kMaxRecords);
}

}  // namespace
}  // namespace tw::users
