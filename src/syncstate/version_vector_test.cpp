/*
 * Tests version vectors through tables. CompareTable checks each pair both ways, with zero-valued
 * slots that must compare like absent ones. Other tests check that Bump and Merge return new
 * vectors and leave their inputs unchanged, that the stored form is sorted, compact and
 * round-trips exactly through ParseJSON and Scan, and which inputs the reader accepts or refuses.
 * The tests run independently of one another.
 */
#include "syncstate/version_vector.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tw::syncstate {
namespace {

using VV = VersionVector;

TEST(VersionVector, CompareTable) {
  struct Case {
    VV a, b;
    Ordering want;
  } cases[] = {
      {{}, {}, Ordering::Equal},
      {{}, {{"A", 0}}, Ordering::Equal},
      {{{"A", 1}}, {{"A", 1}, {"B", 0}}, Ordering::Equal},
      {{{"A", 1}}, {{"A", 1}, {"B", 1}}, Ordering::Before},
      {{{"A", 2}}, {{"A", 1}, {"B", 1}}, Ordering::Concurrent},
      {{{"A", 2}, {"B", 1}}, {{"A", 1}, {"B", 1}}, Ordering::After},
      {{{"A", 1}}, {}, Ordering::After},
      {{}, {{"B", 3}}, Ordering::Before},
      {{{"A", 1}}, {{"B", 1}}, Ordering::Concurrent},
      {{{"A", 3}, {"B", 0}}, {{"A", 3}}, Ordering::Equal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.JSON() + " vs " + c.b.JSON());
    EXPECT_EQ(c.a.Compare(c.b), c.want);
    // The reverse comparison mirrors it.
    Ordering mirrored = c.want == Ordering::After    ? Ordering::Before
                        : c.want == Ordering::Before ? Ordering::After
                                                     : c.want;
    EXPECT_EQ(c.b.Compare(c.a), mirrored);
  }
}

TEST(VersionVector, OrderingText) {
  EXPECT_EQ(String(Ordering::Equal), "equal");
  EXPECT_EQ(String(Ordering::After), "after");
  EXPECT_EQ(String(Ordering::Before), "before");
  EXPECT_EQ(String(Ordering::Concurrent), "concurrent");
  // 7 is outside the enum and falls to the default branch.
  EXPECT_EQ(String(static_cast<Ordering>(7)), "concurrent");
}

TEST(VersionVector, BumpAndMergeLeaveTheirInputsAlone) {
  VV empty;
  VV bumped = empty.Bump("local");
  EXPECT_EQ(bumped, (VV{{"local", 1}}));
  EXPECT_TRUE(empty.empty());
  // Keys sort by byte, so "dev" precedes "local"; local reached 2 on a copy while bumped still
  // holds 1.
  EXPECT_EQ(bumped.Bump("local").Bump("dev").JSON(), R"({"dev":1,"local":2})");
  EXPECT_EQ(bumped.Get("local"), 1);

  VV a{{"A", 3}, {"B", 1}}, b{{"B", 2}, {"C", 1}};
  EXPECT_EQ(a.Merge(b), (VV{{"A", 3}, {"B", 2}, {"C", 1}}));
  // Merge takes the larger counter per slot, so the result does not depend on which side calls it.
  EXPECT_EQ(b.Merge(a), a.Merge(b));
  EXPECT_EQ(a, (VV{{"A", 3}, {"B", 1}}));
  EXPECT_EQ(a.Merge(VV{}), a);
  // The merge is After each input because each input lacks a counter the other raised: a's B is 1
  // against 2, b's A is absent against 3.
  EXPECT_EQ(a.Merge(b).Compare(a), Ordering::After);
  EXPECT_EQ(a.Merge(b).Compare(b), Ordering::After);

  // Bump saturates at the int64 maximum instead of wrapping.
  VV top{{"A", std::numeric_limits<int64_t>::max()}};
  EXPECT_EQ(top.Bump("A").Get("A"), std::numeric_limits<int64_t>::max());
}

TEST(VersionVector, StoredFormIsSortedCompactAndExact) {
  struct Case {
    VV v;
    std::string json;
  } cases[] = {
      {{}, "{}"},
      {{{"local", 2}}, R"({"local":2})"},
      {{{"b", 1}, {"B", 2}, {"a", -3}, {"é", 4}, {"ab", 5}}, R"({"B":2,"a":-3,"ab":5,"b":1,"é":4})"},
      {{{"<&>", 9223372036854775807}}, R"({"\u003c\u0026\u003e":9223372036854775807})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.v.JSON(), c.json);
    auto back = VV::ParseJSON(c.json);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.v);
    auto scanned = VV::Scan(StoredType::Text, c.json);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(*scanned, c.v);
  }
}

TEST(VersionVector, Reading) {
  struct Case {
    std::string json;
    bool ok;
    VV want;
  } cases[] = {
      {" { \"b\" : 2 , \"a\":1 } ", true, {{"a", 1}, {"b", 2}}},
      {"null", true, {}},
      {R"({"a":1,"a":4})", true, {{"a", 4}}},
      {R"({"a":null})", true, {{"a", 0}}},
      {R"({"a":1.0})", false, {}},
      {R"({"a":1e3})", false, {}},
      {R"({"a":"1"})", false, {}},
      {R"({"a":9223372036854775808})", false, {}},
      {"[]", false, {}},
      {"{", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = VV::ParseJSON(c.json);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? got->JSON() : got.error().message());
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }

  // A NULL column ignores its value and gives the empty vector.
  auto null = VV::Scan(StoredType::Null, "");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->empty());
  auto blob = VV::Scan(StoredType::Blob, R"({"x":7})");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->Get("x"), 7);
  auto wrong = VV::Scan(StoredType::Integer, "");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "syncstate: unsupported Scan type integer for VersionVector");
}

}  // namespace
}  // namespace tw::syncstate
