/*
 * Checks the raw JSON helpers against fixed inputs and outputs. Compaction drops whitespace but
 * keeps number text as written and escapes HTML-sensitive characters. Malformed input fails with
 * fixed decoder messages that match ErrSyntax, and nesting is capped at kMaxDepth. Object parsing
 * keeps each member's raw bytes, with a later duplicate key replacing the earlier value in place.
 * The string and array helpers are tested on small cases.
 */
#include "base/rawjson.hpp"

#include <gtest/gtest.h>

namespace tw::rawjson {
namespace {

TEST(RawJson, CompactKeepsValuesAndEscapesHtml) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {" { \"a\" : 1.50 , \"b\":[ 1e3 , -0 ] } ", R"({"a":1.50,"b":[1e3,-0]})"},
      {R"("<a href='x'>&</a>")", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\"line\xe2\x80\xa8sep\xe2\x80\xa9\"", R"("line\u2028sep\u2029")"},
      {R"("kept \" \u00e9 \/ escapes")", R"("kept \" \u00e9 \/ escapes")"},
      {R"({"s":"a b"})", R"({"s":"a b"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = Compact(c.in);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(RawJson, RejectsMalformedWithTheDecoderMessage) {
  struct Case {
    const char* in;
    const char* msg;
  };
  // Every failure, including empty input and a truncated literal or number, must carry ErrSyntax
  // as well as its message.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"01", "invalid character '1' after top-level value"},
      {"tru", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"\"a\x01\"", "invalid character '\\x1' in string literal"},
      {"1.", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = Validate(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.msg);
    EXPECT_TRUE(Is(r.error(), ErrSyntax));
  }
}

TEST(RawJson, DeepNestingIsRefusedNotRecursed) {
  // A hundred thousand unclosed brackets must fail without exhausting the stack, while exactly
  // kMaxDepth nested pairs must pass, so the limit is inclusive.
  std::string deep(100000, '[');
  EXPECT_FALSE(Validate(deep));
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  EXPECT_TRUE(Validate(ok));
}

TEST(RawJson, ObjectMembersKeepRawBytesAndSortOnWrite) {
  // The second "b" replaces the value of the first but keeps its first position, index 0. Raw text
  // keeps its inner spacing.
  auto members = ParseObject(R"({ "b" : 1.0, "a": {"x": [1, 2]}, "b": 2.50 })");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].key, "b");
  EXPECT_EQ((*members)[0].raw, "2.50");  // later duplicate wins
  EXPECT_EQ((*members)[1].raw, R"({"x": [1, 2]})");
  EXPECT_FALSE(ParseObject("[1]"));
  // The same on a large object, where repeated keys are found through an index.
  std::string big = "{";
  // This builds 40 members, k0 to k39, then repeats k3 and k7 and adds one new key. The result is
  // 41 members: the repeats are updated at indices 3 and 7, and "new" is appended at index 40.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += R"("k3":"again","k7":"again","new":0})";
  auto many = ParseObject(big);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 41u);
  EXPECT_EQ((*many)[3].raw, R"("again")");
  EXPECT_EQ((*many)[7].raw, R"("again")");
  EXPECT_EQ((*many)[8].raw, "8");
  EXPECT_EQ((*many)[40].key, "new");
  // Keys sort by their bytes: "<" (0x3C), then "B" (0x42), then "b" (0x62), then "é" (leading byte
  // 0xC3). Raw values are written as given.
  EXPECT_EQ(SortedObject({{"é", "1"}, {"b", "true"}, {"B", "null"}, {"<", "0"}}),
            R"({"\u003c":0,"B":null,"b":true,"é":1})");
}

TEST(RawJson, StringsDecodeAndEncode) {
  EXPECT_EQ(*DecodeString(R"("a\n\u00e9\ud83d\ude00\/")"), "a\né😀/");
  EXPECT_EQ(EncodeString("a\"\\\n\x01<é\xff"), R"("a\"\\\n\u0001\u003cé\ufffd")");
  EXPECT_FALSE(DecodeString("\"open"));
  auto arr = ParseArray(R"([1, "two", {"3":3}])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->size(), 3u);
  EXPECT_EQ((*arr)[2], R"({"3":3})");
}

}  // namespace
}  // namespace tw::rawjson
