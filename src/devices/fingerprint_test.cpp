/*
 * Checks the fingerprint against a known key and digest, and checks the short form's cut-off at
 * exactly 16 characters.
 */
#include "devices/fingerprint.hpp"

#include <gtest/gtest.h>

#include "base/encoding.hpp"

namespace tw::devices {
namespace {

TEST(Fingerprint, IsTheHexSha256OfTheKey) {
  // The RFC 8032 test key; digest from Python's hashlib.
  auto pub = HexDecode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  ASSERT_TRUE(pub);
  EXPECT_EQ(Fingerprint(*pub), "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9");
  EXPECT_EQ(HumanFingerprint(Fingerprint(*pub)), "21fe 31df a154 a261");
}

TEST(Fingerprint, ShortForm) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"0123456789abcdef0123", "0123 4567 89ab cdef"},
      {"0123456789abcdef", "0123 4567 89ab cdef"},
      {"0123456789abcde", "0123456789abcde"},
      {"0123456789", "0123456789"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HumanFingerprint(c.in), c.want);
  }
}

}  // namespace
}  // namespace tw::devices
