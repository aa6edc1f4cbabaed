/*
 * Tests time formatting and parsing on fixed instants and on the current clock, and UUID
 * generation for version bits and a known version 5 result.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include "base/uuid.hpp"

namespace tw {
namespace {

using namespace std::chrono;

TEST(Time, FormatDropsTrailingZeros) {
  Time base = sys_days{2025y / January / 31} + 8h + 15min + 2s;
  EXPECT_EQ(FormatTime(base), "2025-01-31T08:15:02Z");
  EXPECT_EQ(FormatTime(base + 500ms), "2025-01-31T08:15:02.5Z");
  EXPECT_EQ(FormatTime(base + 123456789ns), "2025-01-31T08:15:02.123456789Z");
  EXPECT_EQ(FormatTime(base + 1ns), "2025-01-31T08:15:02.000000001Z");
  // Instants before 1970 lie before the clock's epoch and must still format correctly.
  EXPECT_EQ(FormatTime(sys_days{1900y / January / 1} + 23h + 59min + 59s), "1900-01-01T23:59:59Z");
  EXPECT_EQ(FormatTime(sys_days{1970y / December / 9}), "1970-12-09T00:00:00Z");
}

TEST(Time, ParseAcceptsTheFormsTheDatabaseHolds) {
  Time want = sys_days{2025y / January / 31} + 8h + 15min + 2s + 500ms;
  // These are four spellings of one instant: Z, the zoneless space form with a three-digit
  // fraction, a positive offset and a negative offset.
  for (const char* text : {"2025-01-31T08:15:02.5Z", "2025-01-31 08:15:02.500", "2025-01-31T10:15:02.5+02:00",
                           "2025-01-31T03:15:02.5-05:00"}) {
    SCOPED_TRACE(text);
    auto t = ParseTime(text);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(*t, want);
  }
  for (const char* bad :
       {"", "2025-13-01T00:00:00Z", "2025-01-31T08:15:02.Z", "2025-01-31T08:15:02Zjunk", "yesterday"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTime(bad));
  }
}

TEST(Time, RoundTripOfNow) {
  Time t = Now();
  // The round trip is exact to the nanosecond, because formatting keeps every nonzero fraction
  // digit.
  EXPECT_EQ(*ParseTime(FormatTime(t)), t);
}

TEST(Uuid, V4HasVersionAndVariant) {
  std::string id = uuid::NewV4();
  ASSERT_TRUE(uuid::Valid(id));
  // Character 14 is the version digit. Character 19 holds the variant and must be one of 8, 9, a
  // or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(id, uuid::NewV4());
}

TEST(Uuid, V5MatchesKnownVector) {
  // Python: uuid.uuid5(uuid.NAMESPACE_DNS, "python.org")
  EXPECT_EQ(*uuid::NewV5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  // Namespace text that is not a UUID makes NewV5 fail rather than hash it.
  EXPECT_FALSE(uuid::NewV5("not-a-uuid", "x"));
}

}  // namespace
}  // namespace tw
