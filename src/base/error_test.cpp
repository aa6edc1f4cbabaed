/*
 * Tests that errors passed up through TW_ASSIGN_OR_RETURN and TW_TRY keep the innermost sentinel
 * while each layer prefixes its text. It also checks that Errorf without %w gives an error with no
 * kind, and covers Sprintf's verbs, quoting and missing-argument output.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"

namespace tw {
namespace {

// Is compares addresses only, so these two distinct objects never match each other even if their
// texts were equal.
const Sentinel ErrNotFound{"user not found"};
const Sentinel ErrOther{"other"};

Result<int> findUser(bool ok) {
  if (!ok) return Unexpected(ErrNotFound);
  return 7;
}

Result<int> lookup(bool ok) {
  // On failure the error fills the %w after "bob", so the text becomes "users: lookup bob: user
  // not found".
  TW_ASSIGN_OR_RETURN(int v, findUser(ok), "users: lookup %s: %w", "bob");
  return v + 1;
}

Result<> twice(bool ok) {
  TW_TRY(lookup(ok), "peersync: send HELLO: %w");
  return Ok();
}

TEST(Error, WrapKeepsKindAndText) {
  auto r = twice(false);
  ASSERT_FALSE(r);
  // Each layer prepends its prefix, and the kind survives because wrapping keeps the cause chain.
  EXPECT_EQ(r.error().message(), "peersync: send HELLO: users: lookup bob: user not found");
  EXPECT_TRUE(Is(r.error(), ErrNotFound));
  EXPECT_FALSE(Is(r.error(), ErrOther));
  EXPECT_EQ(*lookup(true), 8);
  EXPECT_TRUE(twice(true));
}

TEST(Error, ErrorfWithoutCauseHasNoKind) {
  Error e = Errorf("bad %d of %s", 3, "x");
  EXPECT_EQ(e.message(), "bad 3 of x");
  EXPECT_EQ(e.kind(), nullptr);
  EXPECT_FALSE(Is(e, ErrNotFound));
}

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  Error cause(ErrNotFound);
  const Case cases[] = {
      {Sprintf("%s|%d|%v", "a", -4, 2.5), "a|-4|2.5"},
      {Sprintf("%q", "he said \"hi\"\n"), R"("he said \"hi\"\n")"},
      {Sprintf("%q", "中文\x01\xff"), "\"中文\\x01\\xff\""},
      {Sprintf("%x", std::string("\x01\xab", 2)), "01ab"},
      {Sprintf("%v and %w", true, cause), "true and user not found"},
      {Sprintf("100%% %s"), "100% %!s(MISSING)"},
      {Sprintf("%q", "\u2028"), "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace tw
